#pragma once
// A long text shown as written (what passes the rendering cap, a list or
// table too large for a view per piece): a read-only, selectable view of
// bounded height that scrolls, wrapping lines anywhere, and laying out only
// the lines in view, so its cost does not grow with the text.
#include <QPlainTextEdit>
#include <string>

#include "quillo/markdown/markdown_environment.hpp"

namespace quillo {

class PlainTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 400;

    explicit PlainTextView(QWidget* parent = nullptr);

    void setText(const std::string& text, const MarkdownEnvironment& environment);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

private:
    std::string text_;
    bool shown_ = false;
};

}  // namespace quillo
