#pragma once
// A label of attributed text: the document is built run by run through
// character formats (never from markup), selectable, wrapping at its width
// and as tall as its text. Links the policy allows open on click; the
// address of any other link shows in a tooltip. The label measures and
// draws its text with a bare text layout and makes its document only once
// clicked, pointed at or read: an answer holds thousands of labels, and a
// document costs many times its text.
#include <QTextLayout>
#include <memory>
#include <optional>

#include "quillo/markdown/attributed_string.hpp"
#include "quillo/markdown/markdown_environment.hpp"
#include "quillo/markdown/text_document_view.hpp"

namespace quillo {

class RichTextLabel : public TextDocumentView {
    Q_OBJECT
public:
    explicit RichTextLabel(QWidget* parent = nullptr);

    // Rebuilds the text only when it changed. The base font is the
    // widget's font; runs without a font take it. Colours that depend on
    // the appearance (links, secondary text) follow a switch.
    void setAttributedText(const AttributedString& text);
    const AttributedString& attributedText() const { return text_; }
    // The text in the environment's font, when it names one, and struck
    // through when the environment strikes its text.
    void setAttributedText(const AttributedString& text, const MarkdownEnvironment& environment);

    // Remembered until the text changes: a layout asks for them again at
    // every update of a streaming answer, and each answer lays out the text.
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    std::optional<int> firstBaseline() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void fillDocument(QTextDocument& document) const override;

private:
    void build();
    // The text laid out at `width` (unbounded when negative); its height.
    int layOut(qreal width) const;

    AttributedString text_;
    // The text as measured: runs' formats over the shown text, lines broken
    // where the document starts a paragraph.
    mutable std::unique_ptr<QTextLayout> measure_;
    mutable qreal laidOutWidth_ = -2;
    mutable int laidOutHeight_ = 0;
    bool builtDark_ = false;
    bool built_ = false;
    mutable int measuredWidth_ = -1;
    mutable int measuredHeight_ = 0;
    mutable std::optional<QSize> sizeHint_;
};

}  // namespace quillo
