#include "quillo/markdown/inline_markup_content_view.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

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
    link_ = image.link;
    setCursor(isClickable() ? Qt::PointingHandCursor : Qt::ArrowCursor);

    const auto source = image.source ? LinkPolicy::parseURL(*image.source) : std::nullopt;
    // Nothing to show without an address.
    setVisible(source.has_value());
    if (source == source_) return;  // same image: keep what is loaded
    source_ = source;
    image_.reset();
    placeholder_->show();
    const uint64_t generation = ++generation_;
    if (!source_) return;
    ImageLoader& loader = environment.imageLoader ? *environment.imageLoader : ImageLoader::shared();
    if (auto known = loader.cached(*source_)) {
        // Known already: shown at once, without a flash of the placeholder.
        showImage(*known);
        return;
    }
    loader.load(*source_, this, [this, generation](std::shared_ptr<const QImage> loaded) {
        if (generation == generation_) showImage(std::move(loaded));
    });
    updateGeometry();
}

void InlineImageView::showImage(std::shared_ptr<const QImage> image) {
    if (!image) return;  // the alternative text stays
    image_ = std::move(image);
    placeholder_->hide();
    updateGeometry();
    update();
}

bool InlineImageView::isClickable() const {
    return link_ && LinkPolicy::mayOpen(*link_);
}

// The image is resizable: it fills a frame at most 100 wide, in its own
// proportions.
int InlineImageView::heightForWidth(int width) const {
    if (!image_) return placeholder_->heightForWidth(width);
    const int shown = std::min(kMaxImageWidth, width);
    return image_->width() > 0 ? shown * image_->height() / image_->width() : 0;
}

QSize InlineImageView::sizeHint() const {
    if (!image_) return placeholder_->sizeHint();
    return {kMaxImageWidth, heightForWidth(kMaxImageWidth)};
}

void InlineImageView::paintEvent(QPaintEvent*) {
    placeholder_->setGeometry(rect());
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
