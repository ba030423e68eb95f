#include "quillo/markdown/code_lines_view.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <limits>

#include "quillo/markdown/accessible_text.hpp"
#include "quillo/markdown/qt_text.hpp"

namespace quillo {

namespace {

// Lines kept laid out: a few screens.
constexpr size_t kLaidOutLines = 400;

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

CodeLinesView::CodeLinesView(int maxShownLength, QWidget* parent)
    : QWidget(parent), maxShownLength_(maxShownLength), font_(toQFont(Font::monospaced(kCodeFontPixelSize))) {
    QFontMetrics metrics(font_);
    lineHeight_ = metrics.lineSpacing();
    advance_ = metrics.horizontalAdvance(QLatin1Char('M'));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    // A screen reader reads the code as shown.
    static const bool registered = [] {
        registerAccessibleText(staticMetaObject.className(), {[](const QWidget& view) {
                                   return static_cast<const CodeLinesView&>(view).shownText();
                               }});
        return true;
    }();
    (void)registered;
}

QString CodeLinesView::shownText() const {
    QString text;
    for (int line = 0; line < lineCount(); ++line) {
        if (line > 0) text += '\n';
        text += shownText(line);
    }
    return text;
}

CodeLinesView::~CodeLinesView() = default;

void CodeLinesView::setCode(const std::shared_ptr<const HighlightedCode>& code) {
    text_.clear();
    runs_.clear();
    if (code) {
        text_.reserve(code->size());
        code->forEachRun([&](std::string_view piece, const CodeStyle& style) {
            runs_.push_back({static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(piece.size()), style});
            text_ += piece;
        });
    }
    indexLines();
}

void CodeLinesView::setPlainText(const std::string& text, QColor color) {
    text_ = text;
    runs_.assign(1, Run{0, static_cast<uint32_t>(text_.size()), CodeStyle{color.rgba()}});
    indexLines();
}

void CodeLinesView::indexLines() {
    lineStarts_.assign(1, 0);
    longestLine_ = 0;
    int column = 0;
    for (size_t i = 0; i < text_.size(); ++i) {
        const char c = text_[i];
        if (c == '\n') {
            lineStarts_.push_back(static_cast<uint32_t>(i + 1));
            longestLine_ = std::max(longestLine_, column);
            column = 0;
        } else if (!isContinuation(c)) {
            ++column;
        }
    }
    longestLine_ = std::min(std::max(longestLine_, column), maxShownLength_ + 1);
    laidOut_.clear();
    laidOutIndex_.clear();
    updateGeometry();
    update();
}

QSize CodeLinesView::sizeHint() const { return {longestLine_ * advance_ + 1, heightForWidth(0)}; }

QString CodeLinesView::shownLine(int line) const { return layoutOf(line).text(); }

QString CodeLinesView::shownText(int line, QVector<QTextLayout::FormatRange>* formats) const {
    const uint32_t from = lineStarts_[line];
    uint32_t to = line + 1 < lineCount() ? lineStarts_[line + 1] - 1 : static_cast<uint32_t>(text_.size());
    if (to > from && text_[to - 1] == '\r') --to;
    // The runs over the line, as text and formats; the line cut at its limit.
    QString shown;
    auto run = std::upper_bound(runs_.begin(), runs_.end(), from,
                                [](uint32_t at, const Run& r) { return at < r.start; });
    if (run != runs_.begin()) --run;
    bool cut = false;
    for (; run != runs_.end() && run->start < to && !cut; ++run) {
        const uint32_t start = std::max(run->start, from);
        const uint32_t end = std::min(run->start + run->length, to);
        if (end <= start) continue;
        QString piece = QString::fromUtf8(text_.data() + start, static_cast<int>(end - start));
        const int room = maxShownLength_ - shown.size();
        if (piece.size() > room) {
            int kept = std::max(0, room);
            if (kept > 0 && piece.at(kept - 1).isHighSurrogate()) --kept;  // a character stays whole
            piece = piece.left(kept) + QChar(0x2026);
            cut = true;
        }
        if (formats) {
            QTextCharFormat format;
            format.setForeground(QColor::fromRgba(run->style.argb));
            if (run->style.bold) format.setFontWeight(QFont::Bold);
            if (run->style.italic) format.setFontItalic(true);
            if (run->style.underline) format.setFontUnderline(true);
            formats->push_back({shown.size(), piece.size(), format});
        }
        shown += piece;
    }
    return shown;
}

QTextLayout& CodeLinesView::layoutOf(int line) const {
    if (auto found = laidOutIndex_.find(line); found != laidOutIndex_.end()) {
        laidOut_.splice(laidOut_.begin(), laidOut_, found->second);
        return *found->second->second;
    }
    QVector<QTextLayout::FormatRange> formats;
    const QString shown = shownText(line, &formats);
    auto layout = std::make_unique<QTextLayout>(shown, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setFormats(formats);
    layout->beginLayout();
    QTextLine textLine = layout->createLine();
    if (textLine.isValid()) textLine.setPosition({0, 0});
    layout->endLayout();
    laidOut_.emplace_front(line, std::move(layout));
    laidOutIndex_[line] = laidOut_.begin();
    while (laidOut_.size() > kLaidOutLines) {
        laidOutIndex_.erase(laidOut_.back().first);
        laidOut_.pop_back();
    }
    return *laidOut_.front().second;
}

CodeLinesView::Position CodeLinesView::positionAt(const QPoint& point) const {
    if (lineHeight_ <= 0 || text_.empty()) return {};
    if (point.y() < 0) return {0, 0};
    const int line = point.y() / lineHeight_;
    if (line >= lineCount()) return {lineCount() - 1, static_cast<int>(shownText(lineCount() - 1).size())};
    const QTextLayout& layout = layoutOf(line);
    if (layout.lineCount() == 0) return {line, 0};
    return {line, layout.lineAt(0).xToCursor(point.x())};
}

std::optional<std::pair<CodeLinesView::Position, CodeLinesView::Position>> CodeLinesView::selection() const {
    if (!anchor_ || *anchor_ == caret_ || text_.empty()) return std::nullopt;
    // The code may have changed under an old selection.
    const auto within = [this](Position p) {
        if (p.line >= lineCount()) return Position{lineCount() - 1, std::numeric_limits<int>::max()};
        return p;
    };
    const Position a = within(std::min(*anchor_, caret_)), b = within(std::max(*anchor_, caret_));
    return std::pair{a, b};
}

QString CodeLinesView::selectedText() const {
    const auto selected = selection();
    if (!selected) return {};
    const auto [from, to] = *selected;
    QString text;
    for (int line = from.line; line <= to.line; ++line) {
        const QString shown = shownText(line);
        const int start = line == from.line ? std::min(from.column, int(shown.size())) : 0;
        const int end = line == to.line ? std::min(to.column, int(shown.size())) : int(shown.size());
        if (line > from.line) text += '\n';
        text += shown.mid(start, std::max(0, end - start));
    }
    return text;
}

void CodeLinesView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    caret_ = positionAt(event->pos());
    anchor_ = caret_;
    update();
}

void CodeLinesView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !anchor_) return QWidget::mouseMoveEvent(event);
    const int before = caret_.line;
    caret_ = positionAt(event->pos());
    // The lines between the old and the new end change.
    const int top = std::min({before, caret_.line, anchor_->line}), bottom = std::max({before, caret_.line, anchor_->line});
    update(QRect(0, top * lineHeight_, width(), (bottom - top + 1) * lineHeight_));
}

void CodeLinesView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && selection()) {
        QApplication::clipboard()->setText(selectedText());
        return;
    }
    QWidget::keyPressEvent(event);
}

void CodeLinesView::paintEvent(QPaintEvent* event) {
    if (text_.empty() || lineHeight_ <= 0) return;
    QPainter painter(this);
    const QRect area = event->rect();
    const int first = std::max(0, area.top() / lineHeight_);
    const int last = std::min(lineCount() - 1, area.bottom() / lineHeight_);
    const auto selected = selection();
    for (int line = first; line <= last; ++line) {
        QTextLayout& layout = layoutOf(line);
        QVector<QTextLayout::FormatRange> highlight;
        if (selected && line >= selected->first.line && line <= selected->second.line) {
            const int size = layout.text().size();
            const int start = std::min(line == selected->first.line ? selected->first.column : 0, size);
            const int end = line == selected->second.line ? std::min(selected->second.column, size) : size;
            QTextCharFormat format;
            format.setBackground(palette().highlight());
            format.setForeground(palette().highlightedText());
            if (end > start) highlight.push_back({start, end - start, format});
            // A line selected past its end shows its break selected: a
            // space's width after its text.
            if (line < selected->second.line) {
                const qreal x = layout.lineCount() ? layout.lineAt(0).naturalTextWidth() : 0;
                painter.fillRect(QRectF(x, line * lineHeight_, advance_, lineHeight_), palette().highlight());
            }
        }
        layout.draw(&painter, QPointF(0, line * lineHeight_), highlight);
    }
}

}  // namespace quillo
