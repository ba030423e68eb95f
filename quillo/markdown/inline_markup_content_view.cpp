#include "quillo/markdown/inline_markup_content_view.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/appearance.hpp"
#include "quillo/markdown/html_view.hpp"
#include "quillo/markdown/image_loader.hpp"
#include "quillo/markdown/link_opening.hpp"
#include "quillo/markdown/link_policy.hpp"
#include "quillo/markdown/qt_text.hpp"
#include "quillo/markdown/rich_text_label.hpp"
#include "quillo/shell/view_colors.hpp"

namespace quillo {

namespace {

using IMC = InlineMarkupContent;

// The row kinds are the cases of MultiContent.
constexpr size_t kImageRow = 1;
static_assert(std::is_same_v<std::variant_alternative_t<kImageRow, MultiContent::Value>, MultiContent::Image>);
constexpr size_t kHTMLRow = 2;
static_assert(std::is_same_v<std::variant_alternative_t<kHTMLRow, MultiContent::Value>, MultiContent::InlineHTML>);
constexpr int kMaxImageWidth = 100;

bool isBreak(const IMC& content) {
    if (const auto* html = content.as<IMC::InlineHTML>()) return MultiContentParser::breaksLine(html->html);
    return content.is<IMC::LineBreak>() || content.is<IMC::SoftBreak>();
}

QWidget* makeRow(size_t kind) {
    switch (kind) {
    case kImageRow: return new InlineImageView();
    case kHTMLRow: return new HTMLView();
    default: return new RichTextLabel();
    }
}

void updateRow(QWidget* row, const MultiContent& run, const MarkdownEnvironment& environment) {
    if (const auto* text = run.as<AttributedString>()) {
        static_cast<RichTextLabel*>(row)->setAttributedText(*text, environment);
    } else if (const auto* image = run.as<MultiContent::Image>()) {
        static_cast<InlineImageView*>(row)->setImage(*image, environment);
    } else if (const auto* html = run.as<MultiContent::InlineHTML>()) {
        static_cast<HTMLView*>(row)->setHTML(html->html, environment, html->link);
    }
}

}  // namespace

InlineMarkupContentView::InlineMarkupContentView(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    // Room beyond the rows' height stays below them. (A top alignment of the
    // layout would size it by its size hint and cut wrapped text.)
    layout_->addStretch(1);
}

std::vector<std::vector<MultiContent>> InlineMarkupContentView::lines(const std::vector<InlineMarkupContent>& contents,
                                                                      const std::optional<Font>& font) {
    TextAttributes base;
    base.font = font;
    std::vector<std::vector<MultiContent>> out;
    size_t start = 0;
    for (size_t i = 0; i <= contents.size(); ++i) {
        if (i < contents.size() && !isBreak(contents[i])) continue;
        if (i > start) {
            const std::span<const IMC> piece(contents.data() + start, i - start);
            out.push_back(MultiContentParser::merge(MultiContentParser::parse(piece, base)));
        }
        start = i + 1;
    }
    return out;
}

void InlineMarkupContentView::setInlineContents(const std::vector<InlineMarkupContent>& contents,
                                                const MarkdownEnvironment& environment) {
    layout_->setSpacing(environment.containerSpacing);
    size_t position = 0;
    for (const auto& line : lines(contents, environment.font)) {
        for (const MultiContent& run : line) {
            const size_t kind = run.value.index();
            if (position == rows_.size()) {
                rows_.push_back(makeRow(kind));
                rowKinds_.push_back(kind);
                layout_->insertWidget(int(rows_.size()) - 1, rows_.back());
            } else if (rowKinds_[position] != kind) {
                // Another kind at this position: a new row, the old one's state goes with it.
                QWidget* replacement = makeRow(kind);
                layout_->replaceWidget(rows_[position], replacement);
                delete rows_[position];
                rows_[position] = replacement;
            }
            rowKinds_[position] = kind;
            updateRow(rows_[position], run, environment);
            ++position;
        }
    }
    while (rows_.size() > position) {
        delete rows_.back();
        rows_.pop_back();
        rowKinds_.pop_back();
    }
}

// --- Images ----------------------------------------------------------------

namespace {
constexpr int kAskRowSpacing = 4;  // between the alternative text and the button's row
constexpr int kHostGap = 6;        // between the button and the host
}  // namespace

InlineImageView::InlineImageView(QWidget* parent) : QWidget(parent), placeholder_(new RichTextLabel(this)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Clicks on the placeholder reach the view, so it opens the link too.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void InlineImageView::setImage(const MultiContent::Image& image, const MarkdownEnvironment& environment) {
    if (environment.font) placeholder_->setFont(toQFont(*environment.font));
    placeholder_->setAttributedText(AttributedString(image.title));
    title_ = image.title;
    link_ = image.link;
    setCursor(isClickable() ? Qt::PointingHandCursor : Qt::ArrowCursor);

    const auto source = image.source ? LinkPolicy::parseURL(*image.source) : std::nullopt;
    // Nothing to show without an address.
    setVisible(source.has_value());
    if (source == source_) {  // same image: keep what is loaded or asked
        if (loadButton_) loadButton_->setAccessibleDescription(QString::fromStdString(title_));
        return;
    }
    source_ = source;
    image_.reset();
    ++generation_;
    if (!source_ || !LinkPolicy::mayLoadImage(*source_)) {
        showPlaceholder(false);
        return;
    }
    loader_ = environment.imageLoader ? environment.imageLoader : &ImageLoader::shared();
    if (auto known = loader_->cached(*source_)) {
        // Known already: shown at once, without a flash of the placeholder.
        showImage(*known);
        return;
    }
    showPlaceholder(true);
    // Asked for earlier in this run, where another answer or a rebuilt view showed it.
    if (loader_->wasAsked(*source_)) load();
}

void InlineImageView::showPlaceholder(bool askable) {
    if (askable && !loadButton_) {
        host_ = new QLabel(this);
        host_->setTextFormat(Qt::PlainText);
        host_->setAttribute(Qt::WA_TransparentForMouseEvents);
        platform::ui::setColorRule(host_, QPalette::WindowText,
                                   [](bool dark) { return viewColor(ViewColor::secondaryText, dark); });
        loadButton_ = new QPushButton(tr("Load image"), this);
        loadButton_->setAccessibleName(tr("Load image"));
        connect(loadButton_, &QPushButton::clicked, this, [this] { load(); });
    }
    if (host_) {
        host_->setFont(placeholder_->font());
        loadButton_->setFont(placeholder_->font());
        hostText_ = askable ? QString::fromStdString(LinkPolicy::shownHost(*source_)) : QString();
        host_->setVisible(askable);
        loadButton_->setAccessibleDescription(QString::fromStdString(title_));
        loadButton_->setVisible(askable);
    }
    placeholder_->show();
    placeChildren();
    updateGeometry();
    update();
}

void InlineImageView::load() {
    if (!source_ || !loader_) return;
    loadButton_->hide();  // the host stays while the image comes
    const uint64_t generation = generation_;
    loader_->load(*source_, this, [this, generation](std::shared_ptr<const QImage> loaded) {
        if (generation != generation_) return;
        if (loaded) {
            showImage(std::move(loaded));
        } else {
            showPlaceholder(true);  // the alternative text, and a press may try again
        }
    });
}

void InlineImageView::showImage(std::shared_ptr<const QImage> image) {
    image_ = std::move(image);
    placeholder_->hide();
    if (host_) host_->hide();
    if (loadButton_) loadButton_->hide();
    updateGeometry();
    update();
}

bool InlineImageView::isClickable() const {
    return link_ && LinkPolicy::mayOpen(*link_);
}

bool InlineImageView::showsHost() const {
    return !image_ && host_ && !host_->isHidden();
}

// The image is resizable: it fills a frame at most 100 wide, in its own
// proportions. Until it is there: the alternative text, and under it the
// button beside the host.
int InlineImageView::heightForWidth(int width) const {
    if (image_) {
        const int shown = std::min(kMaxImageWidth, width);
        return image_->width() > 0 ? shown * image_->height() / image_->width() : 0;
    }
    const int text = placeholder_->heightForWidth(width);
    if (!showsHost()) return text;
    return text + kAskRowSpacing + std::max(loadButton_->sizeHint().height(), host_->fontMetrics().height());
}

QSize InlineImageView::sizeHint() const {
    if (image_) return {kMaxImageWidth, heightForWidth(kMaxImageWidth)};
    if (!showsHost()) return placeholder_->sizeHint();
    const int row = loadButton_->sizeHint().width() + kHostGap + host_->fontMetrics().horizontalAdvance(hostText_);
    const int width = std::max(placeholder_->sizeHint().width(), row);
    return {width, heightForWidth(width)};
}

void InlineImageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void InlineImageView::placeChildren() {
    const int text = placeholder_->heightForWidth(width());
    placeholder_->setGeometry(0, 0, width(), showsHost() ? text : height());
    if (!showsHost()) return;
    const QSize button = loadButton_->sizeHint();
    const int rowTop = text + kAskRowSpacing;
    const int rowHeight = std::max(button.height(), host_->fontMetrics().height());
    loadButton_->setGeometry(0, rowTop + (rowHeight - button.height()) / 2, button.width(), button.height());
    // A host wider than the room keeps its end, the part that names the site.
    const int hostLeft = button.width() + kHostGap;
    host_->setGeometry(hostLeft, rowTop, std::max(0, width() - hostLeft), rowHeight);
    host_->setText(host_->fontMetrics().elidedText(hostText_, Qt::ElideLeft, host_->width()));
}

void InlineImageView::paintEvent(QPaintEvent*) {
    if (!image_) return;
    const QRect target(0, 0, std::min(kMaxImageWidth, width()), heightForWidth(width()));
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, *image_);
}

void InlineImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isClickable() && rect().contains(event->pos())) {
        openLink(*link_);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// --- Code at block level -----------------------------------------------------

InlineCodeView::InlineCodeView(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(label_);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void InlineCodeView::setCode(const std::string& code, const MarkdownEnvironment& environment) {
    if (environment.font) label_->setFont(toQFont(*environment.font));
    label_->setText(QString::fromStdString(code));
}

void InlineCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    // A light, translucent fill in place of the platform's material.
    painter.fillPath(path, viewColor(ViewColor::inlineCodeFill));
}

}  // namespace quillo
