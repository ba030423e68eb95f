#include "quillo/markdown/list_views.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <optional>

#include "platform/ui/appearance.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/qt_text.hpp"
#include "quillo/markdown/text_document_view.hpp"

namespace quillo {

namespace {

constexpr int kMarkSpacing = 5;
constexpr int kIndent = 10;       // + kMarkSpacing: nested lists stand 15 in
constexpr int kDefaultSpacing = 8;

QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void applyFont(QLabel* label, const MarkdownEnvironment& environment) {
    label->setFont(toQFont(environment.font.value_or(Font::body())));
}

bool isBulletedList(const MarkupContent& block) { return block.is<MarkupContent::UnorderedList>(); }

// The first text baseline of what `within` shows, in its coordinates: that of
// the topmost text (a text view's first line, or a top-aligned label's).
std::optional<int> firstBaseline(QWidget& within) {
    std::optional<int> baseline;
    int top = std::numeric_limits<int>::max();
    for (auto* view : within.findChildren<TextDocumentView*>()) {
        const int y = view->mapTo(&within, QPoint()).y();
        if (y >= top || !view->isVisibleTo(&within)) continue;
        const auto first = view->firstBaseline();
        if (!first) continue;
        top = y;
        baseline = y + *first;
    }
    for (auto* label : within.findChildren<QLabel*>()) {
        const int y = label->mapTo(&within, QPoint()).y();
        if (y >= top || !label->isVisibleTo(&within) || label->text().isEmpty() ||
            !(label->alignment() & Qt::AlignTop)) {
            continue;
        }
        top = y;
        baseline = y + label->contentsRect().top() + label->fontMetrics().ascent();
    }
    return baseline;
}

// Items are held in chunks of kItemsPerChunk, each a column as the list's:
// an item added or changed lays out its own chunk, and the list places its
// few chunks, not every item again.
constexpr size_t kItemsPerChunk = 64;

template <class ItemView, class Make>
void fitItems(std::vector<ItemView*>& items, std::vector<QWidget*>& chunks, size_t count, QVBoxLayout* layout,
              Make make) {
    while (items.size() > count) {
        delete items.back();
        items.pop_back();
    }
    while (chunks.size() > (items.size() + kItemsPerChunk - 1) / kItemsPerChunk) {
        delete chunks.back();
        chunks.pop_back();
    }
    while (items.size() < count) {
        if (items.size() % kItemsPerChunk == 0) {
            chunks.push_back(new QWidget(layout->parentWidget()));
            column(chunks.back(), layout->spacing());
            layout->addWidget(chunks.back());
        }
        items.push_back(make(chunks.back()));
        static_cast<QVBoxLayout*>(chunks.back()->layout())->addWidget(items.back());
    }
}

}  // namespace

// --- Numbered lists -----------------------------------------------------

OrderedListView::OrderedListView(QWidget* parent) : BlockView(parent), layout_(column(this, kItemSpacing)) {}

void OrderedListView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment) {
    const auto& list = *content.as<MarkupContent::OrderedList>();
    fitItems(items_, chunks_, list.items.size(), layout_, [](QWidget* chunk) { return new Item(chunk); });
    for (size_t i = 0; i < list.items.size(); ++i) {
        items_[i]->setItem(orderedItemNumber(list.startIndex, i), list.items[i], environment);
    }
}

OrderedListView::Item::Item(QWidget* parent) : QWidget(parent) {}

void OrderedListView::Item::build(OrderedItemForm form) {
    // A change of form (a bulleted list arrived while streaming) starts the
    // item afresh.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    delete layout();
    form_ = form;
    built_ = true;
    number_ = plainLabel(this);
    number_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (form == OrderedItemForm::flat) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kMarkSpacing);
        row->addWidget(number_, 0, Qt::AlignTop);
        beside_ = new BlockStack(kDefaultSpacing, this);
        row->addWidget(beside_, 1);
        below_ = nullptr;
        return;
    }
    auto* layout = column(this, 1);
    auto* first = new QHBoxLayout;
    first->setSpacing(kDefaultSpacing);
    first->addWidget(number_, 0, Qt::AlignVCenter);
    beside_ = new BlockStack(kDefaultSpacing, this);
    first->addWidget(beside_, 1, Qt::AlignVCenter);
    layout->addLayout(first);
    below_ = new BlockStack(1, this, kIndent + kMarkSpacing);
    layout->addWidget(below_);
}

void OrderedListView::Item::setItem(int64_t number, const ListItemContent& item,
                                     const MarkdownEnvironment& environment) {
    bool holdsBulletedList = std::any_of(item.children.begin(), item.children.end(), isBulletedList);
    OrderedItemForm form = orderedItemForm(holdsBulletedList);
    if (!built_ || form != form_) build(form);
    applyFont(number_, environment);
    number_->setText(QString::fromStdString(orderedItemLabel(number)));
    if (form == OrderedItemForm::flat) {
        beside_->setBlocks(item.children, environment);
        // Items that stayed the same keep their place: a streamed list does
        // not look through every earlier item again.
        if (beside_->lastSetChanged()) alignNumber();
        return;
    }
    const std::span<const MarkupContent> blocks(item.children);
    beside_->setBlocks(blocks.first(1), environment);
    MarkdownEnvironment deeper = environment;
    deeper.listDepth = orderedChildDepth(form, 1, environment.listDepth);
    below_->setBlocks(blocks.subspan(1), deeper);
}

void OrderedListView::Item::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    alignNumber();
}

void OrderedListView::Item::alignNumber() {
    // The flat form's row stands on the first baseline: the number moves
    // down to the baseline of the first line beside it.
    if (form_ != OrderedItemForm::flat || !beside_) return;
    const auto beside = firstBaseline(*beside_);
    const int offset = beside ? std::max(0, beside_->y() + *beside - number_->fontMetrics().ascent()) : 0;
    if (number_->contentsMargins().top() != offset) number_->setContentsMargins(0, offset, 0, 0);
}

std::vector<MarkupContentView*> OrderedListView::Item::blockViews() const {
    std::vector<MarkupContentView*> views = beside_->views();
    if (below_) views.insert(views.end(), below_->views().begin(), below_->views().end());
    return views;
}

// --- Bulleted and task lists --------------------------------------------

UnorderedListView::UnorderedListView(QWidget* parent) : BlockView(parent), layout_(column(this, kSpacing)) {}

void UnorderedListView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment) {
    const auto& list = *content.as<MarkupContent::UnorderedList>();
    fitItems(items_, chunks_, list.items.size(), layout_, [](QWidget* chunk) { return new Item(chunk); });
    for (size_t i = 0; i < list.items.size(); ++i) items_[i]->setItem(list.items[i], environment);
}

UnorderedListView::Item::Item(QWidget* parent) : QWidget(parent), layout_(column(this, kSpacing)) {}

void UnorderedListView::Item::setItem(const ListItemContent& item, const MarkdownEnvironment& environment) {
    while (rows_.size() > item.children.size()) {
        delete rows_.back().row;
        rows_.pop_back();
    }
    while (rows_.size() < item.children.size()) {
        Row row;
        row.row = new QWidget(this);
        auto* layout = new QHBoxLayout(row.row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(kMarkSpacing);
        row.mark = plainLabel(row.row);
        row.mark->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(row.mark, 0, Qt::AlignTop);
        row.block = new MarkupContentView(row.row);
        layout->addWidget(row.block, 1);
        layout_->addWidget(row.row);
        rows_.push_back(row);
    }
    std::optional<bool> checked;
    if (item.checkbox) checked = *item.checkbox == ListItemContent::Checkbox::checked;
    MarkdownEnvironment deeper = environment;
    deeper.listDepth = bulletedChildDepth(environment.listDepth);
    // The block's own lines stand in a column of the default spacing.
    deeper.containerSpacing = kDefaultSpacing;
    const QFont font = toQFont(environment.font.value_or(Font::body()));
    for (size_t i = 0; i < item.children.size(); ++i) {
        Row& row = rows_[i];
        setMark(row, bulletRowMark(isBulletedList(item.children[i]), checked), font, environment.listDepth);
        row.block->setContent(item.children[i], deeper);
    }
}

void UnorderedListView::Item::setMark(Row& row, BulletRowMark kind, const QFont& font, int depth) {
    if (row.marked && row.kind == kind && row.markFont == font && row.markDepth == depth) return;
    row.marked = true;
    row.kind = kind;
    row.markFont = font;
    row.markDepth = depth;
    // A mark stands in the height of the text's first line.
    row.mark->setFixedHeight(QFontMetrics(font).height());
    row.mark->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    switch (kind) {
        case BulletRowMark::indent:
            row.mark->setFont(font);
            row.mark->clear();
            row.mark->setFixedWidth(kIndent);
            break;
        case BulletRowMark::bullet: {
            // The hollow marks are thin rings and squares: in bold and
            // larger they read as clearly as the text beside them.
            const QString mark = QString::fromStdString(bulletMark(standardBulletMarks(), depth));
            QFont bold = font;
            bold.setBold(true);
            if (mark != QStringLiteral("•")) bold.setPixelSize(qRound(QFontInfo(font).pixelSize() * 1.4));
            row.mark->setFont(bold);
            row.mark->setMinimumWidth(0);
            row.mark->setMaximumWidth(QWIDGETSIZE_MAX);
            row.mark->setText(mark);
            break;
        }
        case BulletRowMark::checked:
        case BulletRowMark::unchecked: {
            row.mark->setFont(font);
            int size = QFontMetrics(font).height();
            row.mark->setFixedWidth(size);
            row.mark->setPixmap(platform::ui::symbolPixmap(
                kind == BulletRowMark::checked ? "checkmark.square" : "square", {size, size},
                palette().color(QPalette::WindowText), devicePixelRatioF()));
            break;
        }
    }
}

// --- The plain numbered row ---------------------------------------------

ListItemRow::ListItemRow(int64_t number, QWidget* content, QWidget* parent)
    : QWidget(parent), number_(plainLabel(this)), content_(content) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    QFont font = number_->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    number_->setFont(font);
    number_->setText(QString::fromStdString(orderedItemLabel(number)));
    number_->setMinimumWidth(kNumberColumnWidth);
    number_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    platform::ui::setColorRule(number_, QPalette::WindowText,
                               [](bool dark) { return toQColor(Color::secondary(), dark); });
    layout->addWidget(number_, 0, Qt::AlignTop);
    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(kDefaultSpacing);
    content->setParent(this);
    stack->addWidget(content);
    layout->addLayout(stack, 1);
}

}  // namespace quillo
