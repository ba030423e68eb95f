#pragma once
// A label of attributed text: built run by run through character formats,
// selectable with mouse and keyboard, wrapping at its width and as tall as
// its text (height for width). Links the policy allows open on click.
#include <QTextBrowser>

#include "quillo/markdown/attributed_string.hpp"

namespace quillo {

class RichTextLabel : public QTextBrowser {
    Q_OBJECT
public:
    explicit RichTextLabel(QWidget* parent = nullptr);

    // Rebuilds the text only when it changed. The base font is the
    // widget's font; runs without a font take it.
    void setAttributedText(const AttributedString& text, bool darkMode);
    const AttributedString& attributedText() const { return text_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    AttributedString text_;
    bool darkMode_ = false;
    bool built_ = false;
    mutable int cachedWidth_ = -1;
    mutable int cachedHeight_ = 0;
};

}  // namespace quillo
