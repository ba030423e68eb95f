#pragma once
// A long text shown as written (what passes the rendering cap, a list or
// table too large for a view per piece): a read-only, selectable view of
// bounded height that scrolls, wrapping lines anywhere. It shares the text
// it is given and keeps where its pieces start (a line, or about kPieceBytes
// of a longer one, cut between words), and lays out only the pieces in view,
// so neither its memory beyond that nor the cost of a turn grows with the
// text's length. A long text is indexed kIndexSliceBytes at a time, one slice
// per turn of the event loop. Selection and copying work on the text's own
// bytes: a copy gives back what was written.
//
// A line longer than a piece wraps as if laid out whole: each of its pieces
// after the first begins with the last visual line of the piece before,
// carried over, so the lines meet where the line wraps at the view's width.
// Where each piece's first visual line starts is kept for the width, two
// bytes a piece up to the last long line laid out; finding it for a piece
// far into a long line lays out the line's pieces before it,
// kCarrySliceBytes a turn, the piece drawn from its own start meanwhile.
// While the text grows (an answer streaming), the view follows its end,
// unless the user scrolled away from it; back at the end, it follows again.
#include <QAbstractScrollArea>
#include <QTextLayout>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/shared_text.hpp"
#include "quillo/markdown/markdown_environment.hpp"

namespace quillo {

// Where each piece of a text starts, in four bytes a piece: a run of pieces
// shares the offset of its first, and the pieces within it, of at most
// PlainTextView::kPieceBytes and a line break each, are told from there.
class PieceStarts {
public:
    size_t size() const { return offsets_.size(); }
    bool empty() const { return offsets_.empty(); }
    size_t operator[](size_t index) const { return runStarts_[index / kRunLength] + offsets_[index]; }
    size_t back() const { return (*this)[size() - 1]; }
    void push_back(size_t start);
    void pop_back();
    void clear();
    // The last piece starting at or before `byte` (0 when none does).
    size_t pieceOf(size_t byte) const;

private:
    // Pieces of a run span little more than kRunLength * kPieceBytes bytes,
    // within an offset's four bytes.
    static constexpr size_t kRunLength = 65536;
    std::vector<size_t> runStarts_;
    std::vector<uint32_t> offsets_;
};

class PlainTextView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 400;
    // A longer line is cut into pieces of at most this many bytes (its last
    // a little more), each laid out on its own: after a space or tab, so no
    // word is split between two pieces, or in a run without one, between two
    // characters.
    static constexpr size_t kPieceBytes = 4096;
    static constexpr size_t kIndexSliceBytes = 512 * 1024;
    // Text laid out a turn, at most, to find where a piece far into a long
    // line starts at the view's width. A line with no space costs the most
    // to lay out: 128 KB of one took about 50 ms.
    static constexpr size_t kCarrySliceBytes = 64 * 1024;

    explicit PlainTextView(QWidget* parent = nullptr);

    void setText(platform::SharedText text, const MarkdownEnvironment& environment);
    std::string_view text() const { return text_; }
    // Pieces indexed so far; whether the whole text is.
    size_t pieceCount() const { return starts_.size(); }
    bool isIndexed() const { return indexed_ == text_.size() && indexComplete_; }

    // The selection, in bytes of the text.
    void select(size_t from, size_t to);
    void selectAll() { select(0, text_.size()); }
    QString selectedText() const;
    // The selection to the clipboard.
    void copy() const;

    // The first and one past the last piece drawn by the last paint, and the
    // pieces laid out now.
    std::pair<size_t, size_t> drawnPieces() const { return drawn_; }
    size_t laidOutPieces() const { return laidOut_.size(); }
    // A piece laid out at the view's width: from the start of the visual
    // line it carries on from the piece before, to its end.
    const QTextLayout& pieceLayout(size_t piece) const { return *laidOut(piece).layout; }
    // The bytes of the text a piece holds, and the lines of its layout it
    // draws: a last line carried into the next piece is drawn there.
    std::pair<size_t, size_t> pieceBytes(size_t index) const { return {piece(index).begin, piece(index).end}; }
    int shownLineCount(size_t piece) const { return laidOut(piece).shownLines; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Piece {
        size_t begin;
        size_t end;  // before the line break, if any
    };
    struct Laid {
        std::unique_ptr<QTextLayout> layout;
        // Where its layout's text starts, and where the lines it draws end.
        size_t begin = 0;
        size_t shownEnd = 0;
        int shownLines = 0;
        int height = 0;
        // Laid out from the piece's own start, the line carried into it not
        // known yet: replaced once it is.
        bool provisional = false;
    };

    Piece piece(size_t index) const;
    bool startsLine(size_t index) const;
    // Indexes about `bytes` more of the text; the rest on a later turn.
    void indexSome(size_t bytes);
    const Laid& laidOut(size_t index) const;
    // Lays a piece out from `begin`; with `carries`, its last visual line
    // goes on in the next piece of the same line, which is told so.
    Laid layOut(size_t index, size_t begin, bool carries) const;
    // Where the piece's first visual line starts at the view's width; none
    // while finding it would spend more than this turn's share.
    std::optional<size_t> firstLineStart(size_t index) const;
    // A new turn: laying out to find carried lines may go on, and what was
    // drawn without them is laid out again.
    void endCarryTurn();
    int pieceHeight(size_t index) const { return laidOut(index).height; }
    void forgetLayouts();
    // Moves the top of the view by `pixels` (down when positive), never past
    // the start, nor so far that the end leaves room below it.
    void scrollBy(int pixels);
    // The user moved the view: it follows the end only from the end.
    void scrolledByUser() { scrolledAway_ = !endInView(); }
    bool endInView() const;
    bool followsEnd() const { return grown_ && !scrolledAway_; }
    // Puts the end of the text at the bottom of the view.
    void showEnd();
    void showTopInScrollBar();
    size_t byteAt(const QPoint& point) const;
    size_t pieceOf(size_t byte) const;

    platform::SharedText text_;
    PieceStarts starts_;
    // Where indexing goes on; once complete, the last piece ends the text.
    size_t indexed_ = 0;
    bool indexComplete_ = false;
    bool indexScheduled_ = false;
    mutable std::map<size_t, Laid> laidOut_;
    mutable int laidOutWidth_ = -1;
    // Per piece, how many bytes before its start its first visual line
    // starts at laidOutWidth_, or kUnknownCarry.
    static constexpr uint16_t kUnknownCarry = 0xFFFF;
    mutable std::vector<uint16_t> carries_;
    // Bytes laid out this turn to find carried lines; ends the turn.
    mutable size_t carryBytesThisTurn_ = 0;
    QTimer* carryTurn_;
    // The piece at the top of the view and how far it is scrolled past.
    size_t top_ = 0;
    int topOffset_ = 0;
    std::pair<size_t, size_t> drawn_{0, 0};
    size_t anchor_ = 0;
    size_t cursor_ = 0;
    bool selecting_ = false;
    bool settingScrollBar_ = false;
    // The text grew since it was set; the user scrolled away from its end.
    bool grown_ = false;
    bool scrolledAway_ = false;
};

}  // namespace quillo
