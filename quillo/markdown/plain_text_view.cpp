#include "quillo/markdown/plain_text_view.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ranges>

#include "platform/core/text.hpp"
#include "quillo/markdown/qt_text.hpp"

namespace quillo {

namespace {

// Layouts kept beyond those in view, on either side, for a scroll back.
constexpr size_t kKeptAround = 16;

// A visual line is carried into the next piece only when this short: one
// longer (a run of characters of no width) ends its piece, so that no layout
// grows past two pieces' length.
constexpr size_t kMostCarried = PlainTextView::kPieceBytes;

size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Positions in a piece's UTF-16 text and in its UTF-8 bytes: a character of
// four bytes takes two units.
size_t unitsToBytes(const char* text, size_t size, int units) {
    size_t bytes = 0;
    for (int unit = 0; bytes < size && unit < units;) {
        const size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[bytes])), size - bytes);
        unit += length == 4 ? 2 : 1;
        bytes += length;
    }
    return bytes;
}

int bytesToUnits(const char* text, size_t bytes) {
    int units = 0;
    for (size_t at = 0; at < bytes;) {
        const size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[at])), bytes - at);
        units += length == 4 ? 2 : 1;
        at += length;
    }
    return units;
}

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == '_' || c.isMark(); }

// Where a character that may end at a piece's end is told to end: this far
// on, at most.
constexpr size_t kLookAhead = 64;

// Where the piece starting at `at`, in a line that goes on past kPieceBytes
// (and kLookAhead more), ends: after the last space or tab within it, so that
// no word is laid out in two pieces; in a run without either, between two
// characters.
size_t pieceEnd(std::string_view text, size_t at) {
    const size_t most = at + PlainTextView::kPieceBytes;
    for (size_t end = most; end > at; --end) {
        if (text[end - 1] == ' ' || text[end - 1] == '\t') return end;
    }
    const auto boundaries = platform::text::graphemeBoundaries(text.substr(at, PlainTextView::kPieceBytes + kLookAhead));
    const auto after = std::upper_bound(boundaries.begin(), boundaries.end(), PlainTextView::kPieceBytes);
    if (after != boundaries.begin() && *std::prev(after) > 0) return at + *std::prev(after);
    // A character of thousands of bytes: at a code point.
    size_t cut = most;
    while (cut > at && isContinuation(text[cut])) --cut;
    return cut == at ? most : cut;
}

}  // namespace

void PieceStarts::push_back(size_t start) {
    if (offsets_.size() % kRunLength == 0) runStarts_.push_back(start);
    offsets_.push_back(uint32_t(start - runStarts_.back()));
}

void PieceStarts::pop_back() {
    offsets_.pop_back();
    if (offsets_.size() % kRunLength == 0) runStarts_.pop_back();
}

void PieceStarts::clear() {
    runStarts_.clear();
    offsets_.clear();
}

size_t PieceStarts::pieceOf(size_t byte) const {
    const auto indexes = std::views::iota(size_t{0}, size());
    const auto after = std::ranges::partition_point(indexes, [&](size_t i) { return (*this)[i] <= byte; });
    return after == indexes.begin() ? 0 : size_t(after - indexes.begin()) - 1;
}

PlainTextView::PlainTextView(QWidget* parent) : QAbstractScrollArea(parent), carryTurn_(new QTimer(this)) {
    carryTurn_->setSingleShot(true);
    carryTurn_->setInterval(0);
    connect(carryTurn_, &QTimer::timeout, this, &PlainTextView::endCarryTurn);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    indexSome(0);
}

void PlainTextView::setText(platform::SharedText text, const MarkdownEnvironment& environment) {
    const QFont shownFont = toQFont(environment.font.value_or(Font::body()));
    if (shownFont != font()) {
        setFont(shownFont);
        forgetLayouts();
    }
    if (text == text_) {
        text_ = std::move(text);  // the copy shown before can go
        return;
    }
    // A text that grew in place is told without reading it.
    const bool grew = text.size() > text_.size() && text.startsWith(text_);
    // A text given to the view anew shows its start.
    const bool wasShown = !text_.empty();
    text_ = std::move(text);
    if (grew && indexComplete_) {
        // Only the last piece can change: it is indexed again with what follows.
        indexed_ = starts_.back();
        indexComplete_ = false;
        laidOut_.erase(laidOut_.lower_bound(starts_.size() - 1), laidOut_.end());
        starts_.pop_back();
    } else if (!grew) {
        starts_.clear();
        indexed_ = 0;
        indexComplete_ = false;
        forgetLayouts();
        top_ = 0;
        topOffset_ = 0;
        anchor_ = cursor_ = 0;
        scrolledAway_ = false;
    }
    grown_ = grew && wasShown;
    indexSome(kIndexSliceBytes);
    updateGeometry();
}

void PlainTextView::indexSome(size_t bytes) {
    const std::string_view text = text_;
    const size_t stop = indexed_ + std::min(bytes, text.size());
    size_t at = indexed_;
    while (!indexComplete_ && at <= stop) {
        const void* lineBreak = std::memchr(text.data() + at, '\n', text.size() - at);
        const size_t lineEnd = lineBreak ? size_t(static_cast<const char*>(lineBreak) - text.data()) : text.size();
        // A line still arriving keeps its end whole: what follows may change
        // where its characters end.
        while (lineEnd - at > kPieceBytes + kLookAhead) {
            starts_.push_back(at);
            at = pieceEnd(text, at);
        }
        starts_.push_back(at);
        if (!lineBreak) {
            indexComplete_ = true;
            at = text.size();
        } else {
            at = lineEnd + 1;
        }
    }
    indexed_ = at;
    settingScrollBar_ = true;
    verticalScrollBar()->setRange(0, int(starts_.size()) - 1);
    settingScrollBar_ = false;
    if (followsEnd()) showEnd();
    viewport()->update();
    if (!indexComplete_ && !indexScheduled_) {
        indexScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            indexScheduled_ = false;
            if (!indexComplete_) indexSome(kIndexSliceBytes);
        });
    }
}

// A piece ends where the next starts, or before the line break there; the
// last one indexed, where indexing goes on.
PlainTextView::Piece PlainTextView::piece(size_t index) const {
    const size_t begin = starts_[index];
    if (index + 1 == starts_.size() && indexComplete_) return {begin, text_.size()};
    const size_t next = index + 1 < starts_.size() ? starts_[index + 1] : indexed_;
    return {begin, text_.view()[next - 1] == '\n' ? next - 1 : next};
}

bool PlainTextView::startsLine(size_t index) const {
    return index == 0 || text_.view()[starts_[index] - 1] == '\n';
}

void PlainTextView::forgetLayouts() {
    laidOut_.clear();
    carries_.clear();
    laidOutWidth_ = -1;
}

const PlainTextView::Laid& PlainTextView::laidOut(size_t index) const {
    const int width = std::max(1, viewport()->width());
    if (width != laidOutWidth_) {
        laidOut_.clear();
        carries_.clear();
        laidOutWidth_ = width;
    }
    if (auto found = laidOut_.find(index); found != laidOut_.end()) return found->second;
    const std::optional<size_t> begin = firstLineStart(index);
    Laid laid = layOut(index, begin.value_or(starts_[index]), begin.has_value());
    laid.provisional = !begin;
    return laidOut_.emplace(index, std::move(laid)).first->second;
}

PlainTextView::Laid PlainTextView::layOut(size_t index, size_t begin, bool carries) const {
    const size_t end = piece(index).end;
    Laid laid;
    laid.begin = begin;
    laid.layout = std::make_unique<QTextLayout>(QString::fromUtf8(text_.data() + begin, int(end - begin)), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laid.layout->setTextOption(option);
    laid.layout->setCacheEnabled(true);
    qreal y = 0;
    laid.layout->beginLayout();
    for (QTextLine line = laid.layout->createLine(); line.isValid(); line = laid.layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(laidOutWidth_);
        line.setPosition({0, y});
        y += line.height();
    }
    laid.layout->endLayout();
    laid.shownEnd = end;
    laid.shownLines = laid.layout->lineCount();
    laid.height = std::max(int(std::ceil(y)), fontMetrics().lineSpacing());
    // The line goes on in the next piece: the last visual line, which the
    // rest of the line may change, is laid out there again, from its start.
    const bool goesOn = index + 1 < starts_.size() && starts_[index + 1] == end;
    if (!carries || !goesOn) return laid;
    if (carries_.size() <= index + 1) carries_.resize(index + 2, kUnknownCarry);
    carries_[index + 1] = 0;
    if (laid.shownLines == 0) return laid;
    const QTextLine last = laid.layout->lineAt(laid.shownLines - 1);
    const size_t lastStart = begin + unitsToBytes(text_.data() + begin, end - begin, last.textStart());
    if (end - lastStart > kMostCarried) return laid;
    carries_[index + 1] = uint16_t(end - lastStart);
    laid.shownEnd = lastStart;
    laid.shownLines -= 1;
    laid.height = int(std::ceil(last.y()));
    return laid;
}

std::optional<size_t> PlainTextView::firstLineStart(size_t index) const {
    if (startsLine(index)) return starts_[index];
    if (carries_.size() <= index) carries_.resize(index + 1, kUnknownCarry);
    auto known = [this](size_t i) { return startsLine(i) || carries_[i] != kUnknownCarry; };
    auto start = [this](size_t i) { return starts_[i] - (startsLine(i) ? 0 : carries_[i]); };
    // From the last piece whose first line is known, the pieces up to this
    // one are laid out in order, each telling where the next one's starts.
    size_t from = index;
    while (!known(from)) --from;
    for (; from < index; ++from) {
        auto found = laidOut_.find(from);
        if (found != laidOut_.end() && !found->second.provisional) continue;
        if (carryBytesThisTurn_ >= kCarrySliceBytes) return std::nullopt;
        if (carryBytesThisTurn_ == 0) carryTurn_->start();
        Laid laid = layOut(from, start(from), true);
        carryBytesThisTurn_ += piece(from).end - laid.begin;
        // Those near this one are likely in view too.
        if (found != laidOut_.end()) found->second = std::move(laid);
        else if (from + kKeptAround >= index) laidOut_.emplace(from, std::move(laid));
    }
    return start(index);
}

void PlainTextView::endCarryTurn() {
    carryBytesThisTurn_ = 0;
    const size_t before = laidOut_.size();
    std::erase_if(laidOut_, [](const auto& entry) { return entry.second.provisional; });
    if (laidOut_.size() == before) return;
    if (followsEnd()) showEnd();
    else scrollBy(0);
}

void PlainTextView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const size_t from = std::min(anchor_, cursor_), to = std::max(anchor_, cursor_);
    int y = -topOffset_;
    size_t index = top_;
    for (; index < starts_.size() && y < viewport()->height(); ++index) {
        const Laid& laid = laidOut(index);
        const size_t end = piece(index).end;
        QVector<QTextLayout::FormatRange> selections;
        if (from < to && from < end && to > laid.begin) {
            const char* text = text_.data() + laid.begin;
            QTextLayout::FormatRange range;
            range.start = bytesToUnits(text, std::max(from, laid.begin) - laid.begin);
            range.length = bytesToUnits(text, std::min(to, end) - laid.begin) - range.start;
            range.format.setBackground(palette().highlight());
            range.format.setForeground(palette().highlightedText());
            selections.append(range);
        }
        // A last line carried into the next piece is drawn there.
        const bool carried = laid.shownLines < laid.layout->lineCount();
        if (carried) painter.setClipRect(QRect(0, y, viewport()->width(), laid.height));
        laid.layout->draw(&painter, QPointF(0, y), selections);
        if (carried) painter.setClipping(false);
        y += laid.height;
    }
    drawn_ = {top_, index};
    // What is far from the view is laid out again if it comes back.
    const size_t keepFrom = top_ > kKeptAround ? top_ - kKeptAround : 0;
    laidOut_.erase(laidOut_.begin(), laidOut_.lower_bound(keepFrom));
    laidOut_.erase(laidOut_.upper_bound(index + kKeptAround), laidOut_.end());
    settingScrollBar_ = true;
    verticalScrollBar()->setPageStep(int(std::max<size_t>(1, index - top_)));
    settingScrollBar_ = false;
}

void PlainTextView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (followsEnd()) return showEnd();
    topOffset_ = 0;
    scrollBy(0);
}

void PlainTextView::scrollBy(int pixels) {
    auto moveUp = [this](int up) {
        while (up > 0) {
            if (topOffset_ >= up) {
                topOffset_ -= up;
                return;
            }
            up -= topOffset_;
            topOffset_ = 0;
            if (top_ == 0) return;
            --top_;
            topOffset_ = pieceHeight(top_);
        }
    };
    if (pixels < 0) {
        moveUp(-pixels);
    } else {
        topOffset_ += pixels;
        while (top_ + 1 < starts_.size() && topOffset_ >= pieceHeight(top_)) {
            topOffset_ -= pieceHeight(top_);
            ++top_;
        }
    }
    // The end of the text stays at the bottom of the view or below it.
    const int height = viewport()->height();
    int below = -topOffset_;
    for (size_t index = top_; index < starts_.size() && below < height; ++index) below += pieceHeight(index);
    if (below < height) moveUp(height - below);
    showTopInScrollBar();
    viewport()->update();
}

bool PlainTextView::endInView() const {
    const int height = viewport()->height();
    int below = -topOffset_;
    for (size_t index = top_; index < starts_.size() && below <= height; ++index) below += pieceHeight(index);
    return below <= height;
}

void PlainTextView::showEnd() {
    if (starts_.empty()) return;
    top_ = starts_.size() - 1;
    topOffset_ = pieceHeight(top_);
    scrollBy(0);
}

void PlainTextView::showTopInScrollBar() {
    settingScrollBar_ = true;
    // With the end in view, the bar is at its end: no piece further down can
    // be the top one.
    if (endInView()) verticalScrollBar()->setMaximum(int(top_));
    verticalScrollBar()->setValue(int(top_));
    settingScrollBar_ = false;
}

// The scroll bar counts pieces: moved by the user, it puts the piece it
// shows at the top, or at its end shows the end.
void PlainTextView::scrollContentsBy(int, int) {
    if (settingScrollBar_) return;
    if (verticalScrollBar()->value() == verticalScrollBar()->maximum()) {
        showEnd();
    } else {
        top_ = size_t(std::max(0, verticalScrollBar()->value()));
        topOffset_ = 0;
        scrollBy(0);
    }
    scrolledByUser();
}

void PlainTextView::wheelEvent(QWheelEvent* event) {
    const int pixels = !event->pixelDelta().isNull()
                           ? -event->pixelDelta().y()
                           : -event->angleDelta().y() * QApplication::wheelScrollLines() * fontMetrics().lineSpacing() / 120;
    const auto before = std::make_pair(top_, topOffset_);
    scrollBy(pixels);
    scrolledByUser();
    // At either end, the page around scrolls instead.
    if (std::make_pair(top_, topOffset_) == before) event->ignore();
    else event->accept();
}

void PlainTextView::keyPressEvent(QKeyEvent* event) {
    const int line = fontMetrics().lineSpacing(), page = std::max(line, viewport()->height() - line);
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::MoveToPreviousLine)) {
        scrollBy(-line);
    } else if (event->matches(QKeySequence::MoveToNextLine)) {
        scrollBy(line);
    } else if (event->matches(QKeySequence::MoveToPreviousPage)) {
        scrollBy(-page);
    } else if (event->matches(QKeySequence::MoveToNextPage)) {
        scrollBy(page);
    } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        top_ = 0;
        topOffset_ = 0;
        scrollBy(0);
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        showEnd();
    } else {
        return QAbstractScrollArea::keyPressEvent(event);
    }
    scrolledByUser();
}

size_t PlainTextView::pieceOf(size_t byte) const { return starts_.pieceOf(byte); }

size_t PlainTextView::byteAt(const QPoint& point) const {
    int y = -topOffset_;
    for (size_t index = top_; index < starts_.size(); ++index) {
        const Laid& laid = laidOut(index);
        if (point.y() < y) return laid.begin;
        if (point.y() < y + laid.height) {
            for (int i = 0; i < laid.shownLines; ++i) {
                const QTextLine textLine = laid.layout->lineAt(i);
                if (point.y() - y < textLine.y() + textLine.height()) {
                    const int units = textLine.xToCursor(point.x());
                    return laid.begin + unitsToBytes(text_.data() + laid.begin, laid.shownEnd - laid.begin, units);
                }
            }
            return laid.shownEnd;
        }
        y += laid.height;
        // Far below the view: as far as the view's end goes.
        if (y > viewport()->height() + kMaxHeight) return laid.shownEnd;
    }
    return text_.size();
}

void PlainTextView::select(size_t from, size_t to) {
    anchor_ = std::min(from, text_.size());
    cursor_ = std::min(to, text_.size());
    viewport()->update();
}

QString PlainTextView::selectedText() const {
    const size_t from = std::min(anchor_, cursor_), to = std::max(anchor_, cursor_);
    return QString::fromUtf8(text_.data() + from, int(to - from));
}

void PlainTextView::copy() const {
    if (anchor_ != cursor_) QApplication::clipboard()->setText(selectedText());
}

void PlainTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    anchor_ = cursor_ = byteAt(event->pos());
    selecting_ = true;
    viewport()->update();
}

void PlainTextView::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_) return QAbstractScrollArea::mouseMoveEvent(event);
    // Dragged past an edge, the text scrolls to meet the pointer.
    if (event->pos().y() < 0 || event->pos().y() > viewport()->height()) {
        scrollBy(event->pos().y() < 0 ? event->pos().y() : event->pos().y() - viewport()->height());
        scrolledByUser();
    }
    cursor_ = byteAt(event->pos());
    viewport()->update();
}

void PlainTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !selecting_) return QAbstractScrollArea::mouseReleaseEvent(event);
    selecting_ = false;
    QClipboard* clipboard = QApplication::clipboard();
    if (anchor_ != cursor_ && clipboard->supportsSelection()) clipboard->setText(selectedText(), QClipboard::Selection);
}

void PlainTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
    const size_t at = byteAt(event->pos());
    const Piece p = piece(pieceOf(at));
    const char* text = text_.data() + p.begin;
    const QString shown = QString::fromUtf8(text, int(p.end - p.begin));
    int start = bytesToUnits(text, at - p.begin), end = start;
    while (start > 0 && isWordCharacter(shown.at(start - 1))) --start;
    while (end < shown.size() && isWordCharacter(shown.at(end))) ++end;
    select(p.begin + unitsToBytes(text, p.end - p.begin, start), p.begin + unitsToBytes(text, p.end - p.begin, end));
}

void PlainTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"), this, [this] { copy(); }, QKeySequence::Copy);
    copyAction->setEnabled(anchor_ != cursor_);
    menu.addAction(tr("Select All"), this, [this] { selectAll(); }, QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

// Estimated without laying the text out: its pieces, and as many more lines
// as its bytes fill at the width; past the bound, it scrolls.
int PlainTextView::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    const qint64 wrapped = qint64(text_.size()) * metrics.averageCharWidth() / std::max(1, width);
    const qint64 lines = std::max<qint64>(1, qint64(starts_.size()) + wrapped);
    return int(std::min<qint64>(kMaxHeight, lines * metrics.lineSpacing() + 2 * frameWidth()));
}

QSize PlainTextView::sizeHint() const { return {200, heightForWidth(200)}; }

}  // namespace quillo
