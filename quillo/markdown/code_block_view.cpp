#include "quillo/markdown/code_block_view.hpp"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/core/main_queue.hpp"
#include "platform/ui/appearance.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/code_lines_view.hpp"
#include "quillo/markdown/qt_text.hpp"
#include "quillo/markdown/text_document_view.hpp"
#include "quillo/shell/view_colors.hpp"

namespace quillo {

namespace {

QColor colorOf(uint32_t argb) { return QColor::fromRgba(argb); }

// A rectangle with its own radius at each corner (0 gives a square corner).
QPainterPath roundedRect(const QRectF& r, double topLeft, double topRight, double bottomLeft, double bottomRight) {
    QPainterPath path;
    path.moveTo(r.left() + topLeft, r.top());
    path.lineTo(r.right() - topRight, r.top());
    path.arcTo(QRectF(r.right() - 2 * topRight, r.top(), 2 * topRight, 2 * topRight), 90, -90);
    path.lineTo(r.right(), r.bottom() - bottomRight);
    path.arcTo(QRectF(r.right() - 2 * bottomRight, r.bottom() - 2 * bottomRight, 2 * bottomRight, 2 * bottomRight), 0,
               -90);
    path.lineTo(r.left() + bottomLeft, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottomLeft, 2 * bottomLeft, 2 * bottomLeft), 270, -90);
    path.lineTo(r.left(), r.top() + topLeft);
    path.arcTo(QRectF(r.left(), r.top(), 2 * topLeft, 2 * topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

// What a line shows of the code appended to it: past the limit, "…" once
// and nothing more until the next line.
class LineCut {
public:
    // The column the next piece starts at; past the limit once cut.
    explicit LineCut(int column) : column_(column) {}

    QString take(const QString& piece) {
        QString shown;
        int from = 0;
        while (from <= piece.size()) {
            int end = piece.indexOf('\n', from);
            const bool lineEnds = end >= 0;
            if (!lineEnds) end = piece.size();
            const int length = end - from;
            const int room = MarkdownCodeBlockView::kMaxShownLineLength - column_;
            if (length <= room) {
                shown += QStringView(piece).mid(from, length);
                column_ += length;
            } else if (room >= 0) {
                int kept = room;
                // A character of two UTF-16 units stays whole.
                if (kept > 0 && piece.at(from + kept - 1).isHighSurrogate()) --kept;
                shown += QStringView(piece).mid(from, kept);
                shown += QChar(0x2026);
                column_ = MarkdownCodeBlockView::kMaxShownLineLength + 1;
            }
            if (!lineEnds) break;
            shown += '\n';
            column_ = 0;
            from = end + 1;
        }
        return shown;
    }

private:
    int column_;
};


// Uncoloured code as coloured code of one style, in chunks of whole lines
// as the highlighter makes them, so that it is shown, and its colours
// later, a chunk at a time.
std::shared_ptr<const HighlightedCode> uncolouredCode(const std::string& text, uint32_t argb) {
    constexpr size_t kChunkBytes = 4096;
    HighlightedCode::ChunkList chunks;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', std::min(text.size(), at + kChunkBytes - 1));
        end = end == std::string::npos ? text.size() : end + 1;
        auto chunk = std::make_shared<HighlightedCode::Chunk>();
        chunk->text = text.substr(at, end - at);
        chunk->runs = {{0, static_cast<uint32_t>(end - at), 0}};
        chunks.push_back(std::move(chunk));
        at = end;
    }
    return std::make_shared<const HighlightedCode>(
        std::move(chunks), std::make_shared<const HighlightedCode::StyleTable>(1, CodeStyle{argb}));
}

// Whether two chunks show the same: the same text in the same styles.
bool sameChunk(const HighlightedCode& aCode, const HighlightedCode::Chunk& a, const HighlightedCode& bCode,
               const HighlightedCode::Chunk& b) {
    if (&a == &b && &aCode.styles() == &bCode.styles()) return true;
    if (a.text != b.text || a.runs.size() != b.runs.size()) return false;
    for (size_t i = 0; i < a.runs.size(); ++i) {
        if (a.runs[i].start != b.runs[i].start || a.runs[i].length != b.runs[i].length ||
            !(aCode.styles()[a.runs[i].style] == bCode.styles()[b.runs[i].style]))
            return false;
    }
    return true;
}

}  // namespace

// The tab above the box that names the file: the window's colour on the
// text colour at half opacity, rounded at its top corners.
class MarkdownCodeBlockView::HeaderTab : public QWidget {
public:
    explicit HeaderTab(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
    void setTitle(QString title) {
        title_ = std::move(title);
        updateGeometry();
        update();
    }
    const QString& title() const { return title_; }
    QSize sizeHint() const override {
        QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(title_) + 10, metrics.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.5);
        painter.fillPath(roundedRect(rect(), kCornerRadius, kCornerRadius, 0, 0), fill);
        painter.setPen(palette().color(QPalette::Window));
        painter.drawText(rect().adjusted(5, 2, -5, -2), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title_);
    }

private:
    QString title_;
};

// The box: the code's background with the copy button over its corner.
class MarkdownCodeBlockView::CodeBox : public QWidget {
public:
    explicit CodeBox(QWidget* parent) : QWidget(parent) {}
    bool squareTopLeft = false;
    bool dark = false;
    QAbstractButton* button = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        double topLeft = squareTopLeft ? 0 : kCornerRadius;
        painter.fillPath(roundedRect(rect(), topLeft, kCornerRadius, kCornerRadius, kCornerRadius), boxColor(dark));
    }
    void resizeEvent(QResizeEvent*) override {
        if (button) button->move(width() - kPadding - button->width(), kPadding);
    }
};

// The code at its natural width, scrolled sideways when wider than the box;
// as tall as the code, and the scroll bar when one shows.
class MarkdownCodeBlockView::CodeScroller : public QScrollArea {
public:
    CodeScroller(QWidget* text, QWidget* parent) : QScrollArea(parent), text_(text) {
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setWidgetResizable(false);
        // The box shows through. Not by a style sheet: its palette would stay
        // in the appearance it was made in, scroll bar and all.
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        showWidget(text_);
    }

    // The widget that draws the code; the one before it goes.
    void showWidget(QWidget* text) {
        if (text_ != text) delete takeWidget();
        text_ = text;
        setWidget(text_);
        text_->setAutoFillBackground(false);
    }

    // The room kept under the code for lines still to be shown.
    int reserved = 0;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int natural = naturalWidth();
        const int height = text_->heightForWidth(std::max(width, natural)) + reserved;
        return height + (natural > width ? horizontalScrollBar()->sizeHint().height() : 0);
    }
    QSize sizeHint() const override { return {naturalWidth(), heightForWidth(naturalWidth())}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

    // After the code changed.
    void fit() {
        const int width = std::max(viewport()->width(), naturalWidth());
        text_->resize(width, text_->heightForWidth(width));
        updateGeometry();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fit();
    }

private:
    int naturalWidth() const { return text_->sizeHint().width(); }

    QWidget* text_;
};

// The copy icon (our own artwork: two overlapping sheets) or, just after a
// copy, a checkmark.
class MarkdownCodeBlockView::CopyButton : public QAbstractButton {
public:
    explicit CopyButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(16, 19);
        setCursor(Qt::PointingHandCursor);
        setToolTip("Copy");
        setAccessibleName("Copy");
    }
    bool copied = false;
    bool dark = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = viewColor(ViewColor::codeIcon, dark);
        if (copied) {
            painter.drawPixmap(rect(), platform::ui::symbolPixmap("checkmark", size(), color, devicePixelRatioF()));
            return;
        }
        painter.setPen(QPen(color, 1.5));
        painter.drawRoundedRect(QRectF(1, 1, 10, 13), 2, 2);  // the sheet behind
        QPainterPath front;
        front.addRoundedRect(QRectF(5, 5, 10, 13), 2, 2);
        painter.fillPath(front, boxColor(dark));
        painter.drawPath(front);
    }
};

QColor MarkdownCodeBlockView::boxColor(bool dark) { return viewColor(ViewColor::codeBox, dark); }

MarkdownCodeBlockView::MarkdownCodeBlockView(QWidget* parent) : BlockView(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new HeaderTab(this);
    header_->hide();
    layout->addWidget(header_, 0, Qt::AlignLeft);
    box_ = new CodeBox(this);
    layout->addWidget(box_);
    auto* boxLayout = new QVBoxLayout(box_);
    copyButton_ = new CopyButton(box_);
    // The code stands left of the copy button, so no line runs under it.
    boxLayout->setContentsMargins(kPadding, kPadding, kPadding + copyButton_->width() + kButtonGap, kPadding);
    text_ = new TextDocumentView;
    text_->setUnwrapped();
    QTextOption noWrap;
    noWrap.setWrapMode(QTextOption::NoWrap);
    text_->document().setDefaultTextOption(noWrap);
    scroller_ = new CodeScroller(text_, box_);
    boxLayout->addWidget(scroller_);
    box_->button = copyButton_;
    copyButton_->raise();
    QObject::connect(copyButton_, &QAbstractButton::clicked, this, [this] {
        if (viewModel_) viewModel_->copy();
    });
    // The code is coloured again, and the box drawn, in the new appearance.
    platform::ui::onRestyle(this, [this] {
        const bool dark = platform::ui::isDarkAppearance();
        if (!viewModel_ || dark == dark_) return;
        showAppearance(dark);
        const bool wasUncoloured = !viewModel_->highlighted().get();
        viewModel_->highlight(dark);
        if (wasUncoloured && !viewModel_->highlighted().get()) showCode(nullptr);  // uncoloured code follows too
    });
}

MarkdownCodeBlockView::~MarkdownCodeBlockView() { subscriptions_.cancelAll(); }

void MarkdownCodeBlockView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment) {
    const auto& block = *content.as<MarkupContent::CodeBlock>();
    // The tab names the file in the font around the block, as the text does.
    header_->setFont(toQFont(environment.font.value_or(Font::body())));
    setCode(block.sourceCode, block.language, platform::ui::isDarkAppearance());
}

void MarkdownCodeBlockView::setCode(std::string_view code, std::optional<std::string> language, bool darkMode) {
    const bool darkChanged = !viewModel_ || darkMode != dark_;
    if (darkChanged) showAppearance(darkMode);
    if (!viewModel_) {
        viewModel_ = std::make_unique<MarkdownCodeBlockViewModel>(code, std::move(language), darkMode);
        // A handler sees the new value before the property holds it.
        viewModel_->highlighted()
            .sinkChanges([this](const std::shared_ptr<const HighlightedCode>& code) { showCode(code); })
            .store(subscriptions_);
        viewModel_->didJustCopy()
            .sink([this](bool copied) {
                copyButton_->copied = copied;
                copyButton_->update();
            })
            .store(subscriptions_);
        showHeader();
        showCode(viewModel_->highlighted().get());
    } else {
        const bool sameHeader = viewModel_->language() == language;
        // Publishes, and so redraws the code, when the code or its colours change.
        viewModel_->setCode(code, std::move(language), darkMode);
        if (!sameHeader) showHeader();
        if (darkChanged && !viewModel_->highlighted().get()) showCode(nullptr);  // uncoloured code follows too
    }
}

void MarkdownCodeBlockView::showAppearance(bool dark) {
    dark_ = dark;
    box_->dark = dark;
    copyButton_->dark = dark;
    box_->update();
    copyButton_->update();
}

QWidget* MarkdownCodeBlockView::codeBox() const { return box_; }
QScrollArea* MarkdownCodeBlockView::codeScroller() const { return scroller_; }
QAbstractButton* MarkdownCodeBlockView::copyButton() const { return copyButton_; }

bool MarkdownCodeBlockView::showsHeader() const { return !header_->isHidden(); }
QString MarkdownCodeBlockView::headerText() const { return header_->title(); }
QWidget* MarkdownCodeBlockView::headerTab() const { return header_; }

void MarkdownCodeBlockView::showHeader() {
    auto title = viewModel_->headerTitle();
    header_->setVisible(title.has_value());
    header_->setTitle(title ? QString::fromStdString(displayedHeaderTitle(*title)) : QString());
    box_->squareTopLeft = title.has_value();
    box_->update();
}

// The code in the code font: coloured, or in the theme's normal colour.
// Chunks the document shows already stay (code that grew while the answer
// streams shares all but its last); the others are replaced in place, the
// first ones now and the rest a slice per turn.
void MarkdownCodeBlockView::showCode(const std::shared_ptr<const HighlightedCode>& code) {
    const size_t size = code ? code->size() : viewModel_->text().size();
    if (!lines_ && size > kLongCodeBytes) {
        // Long code from now on: drawn a line at a time.
        lines_ = new CodeLinesView(kMaxShownLineLength);
        scroller_->showWidget(lines_);
        text_ = nullptr;
        wanted_.reset();
        shown_.clear();
        scroller_->reserved = 0;
        builtSlice(true);
    }
    if (lines_) {
        if (code)
            lines_->setCode(code);
        else
            lines_->setPlainText(viewModel_->text(), colorOf(viewModel_->plainTextColor(dark_)));
        scroller_->fit();
        return;
    }
    wanted_ = code ? code : uncolouredCode(viewModel_->text(), viewModel_->plainTextColor(dark_));
    // A slice already waiting for its turn shows the new code: one now as
    // well would lay out two slices in one turn.
    if (slices_.isBuilding()) return;
    builtSlice(showChunks(std::chrono::steady_clock::now() + BlockStack::kChunkSlice));
}

bool MarkdownCodeBlockView::isBuilt() const { return !slices_.isBuilding(); }

bool MarkdownCodeBlockView::showChunks(std::chrono::steady_clock::time_point deadline) {
    const auto& wanted = wanted_->chunks();
    QTextDocument& document = text_->document();
    QTextCharFormat base;
    base.setFont(toQFont(Font::monospaced(kCodeFontPixelSize)));
    size_t i = 0;
    auto showsWanted = [&](size_t at) {
        return at < shown_.size() && at < wanted.size() &&
               sameChunk(*shown_[at].code, *shown_[at].chunk, *wanted_, *wanted[at]);
    };
    bool changed = false, done = false;
    size_t bytes = 0;  // shown in this call
    for (;;) {
        while (showsWanted(i)) ++i;
        if (i >= wanted.size() && i >= shown_.size()) {
            done = true;
            break;
        }
        const size_t next = i < wanted.size() ? wanted[i]->text.size() : 0;
        if (changed && (bytes + next > kCodeBytesPerSlice || std::chrono::steady_clock::now() >= deadline)) break;
        changed = true;
        bytes += next;
        QTextCursor cursor(&document);
        cursor.beginEditBlock();  // one layout for all the runs, not one per run
        const int start = i == 0 ? 0 : shown_[i - 1].end;
        cursor.setPosition(start);
        if (i >= wanted.size()) {
            // The code got shorter: what is shown past it goes.
            cursor.setPosition(document.characterCount() - 1, QTextCursor::KeepAnchor);  // no layout, unlike End
            cursor.removeSelectedText();
            cursor.endEditBlock();
            shown_.resize(wanted.size());
            done = true;
            break;
        }
        int delta = 0;
        if (i < shown_.size()) {
            cursor.setPosition(shown_[i].end, QTextCursor::KeepAnchor);
            delta -= cursor.selectionEnd() - cursor.selectionStart();
            cursor.removeSelectedText();
        }
        // A line cut short shows one character more than the limit: its "…".
        LineCut cut(cursor.positionInBlock());
        const auto& chunk = *wanted[i];
        const auto& styles = wanted_->styles();
        for (const auto& run : chunk.runs) {
            const CodeStyle& style = styles[run.style];
            QTextCharFormat format = base;
            format.setForeground(colorOf(style.argb));
            if (style.bold) format.setFontWeight(QFont::Bold);
            if (style.italic) format.setFontItalic(true);
            if (style.underline) format.setFontUnderline(true);
            const auto piece = cut.take(QString::fromUtf8(chunk.text.data() + run.start, static_cast<int>(run.length)));
            if (!piece.isEmpty()) cursor.insertText(piece, format);
        }
        cursor.endEditBlock();
        delta += cursor.position() - start;
        const ShownChunk now{wanted_, wanted[i], cursor.position()};
        if (i < shown_.size()) {
            shown_[i] = now;
            for (size_t later = i + 1; later < shown_.size(); ++later) shown_[later].end += delta;
        } else {
            shown_.push_back(now);
        }
        // Laid out now, so the slice's time counts the layout.
        document.documentLayout()->documentSize();
        ++i;
    }
    // The lines still to come keep their room, each as tall as those shown.
    size_t waiting = 0;
    for (size_t j = shown_.size(); j < wanted.size(); ++j)
        waiting += size_t(std::count(wanted[j]->text.begin(), wanted[j]->text.end(), '\n'));
    const qreal lineHeight = document.isEmpty() ? QFontMetricsF(base.font()).height()
                                                : document.size().height() / document.blockCount();
    scroller_->reserved = static_cast<int>(std::ceil(qreal(waiting) * lineHeight));
    if (changed) text_->documentChanged();
    scroller_->fit();
    return done;
}

void MarkdownCodeBlockView::builtSlice(bool built) {
    slices_.sliceDone(built, [this] {
        if (!slices_.isBuilding() || !text_) return;
        const bool done = showChunks(std::chrono::steady_clock::now() + BlockStack::kChunkSlice);
        updateGeometry();
        builtSlice(done);
    });
}

}  // namespace quillo
