#pragma once
// A long text shown as written (what passes the rendering cap, a list or
// table too large for a view per piece): a read-only, selectable view of
// bounded height that scrolls, wrapping lines anywhere, and laying out only
// the lines in view, so its cost does not grow with the text. A line longer
// than kPieceLength is held as pieces of that length, each laid out on its
// own; copying joins them again. A text arrives in slices of kSliceBytes, one
// per turn of the event loop, so no single turn waits on its length.
#include <QPlainTextEdit>
#include <string>

#include "quillo/markdown/markdown_environment.hpp"

namespace quillo {

class PlainTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 400;
    static constexpr int kPieceLength = 2000;
    static constexpr size_t kSliceBytes = 64 * 1024;

    explicit PlainTextView(QWidget* parent = nullptr);

    void setText(const std::string& text, const MarkdownEnvironment& environment);
    // The text as shown, pieces joined (what a copy of everything gives).
    QString shownText() const;
    // Whether the whole text is in the view.
    bool isComplete() const { return loaded_ == text_.size(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    void append(const QString& text);
    void loadSlice();

    std::string text_;
    size_t loaded_ = 0;  // bytes of text_ in the view
    bool loadScheduled_ = false;
    bool shown_ = false;
};

}  // namespace quillo
