#include "quillo/markdown/block_stack.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "quillo/markdown/markup_content_view.hpp"

namespace quillo {

namespace {

QVBoxLayout* makeColumn(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    widget->setSizePolicy(policy);
    return column;
}

const MarkupContent& contentOf(const MarkupContent& block) { return block; }
const MarkupContent& contentOf(const std::shared_ptr<const MarkupContent>& block) { return *block; }

}  // namespace

void showAddedWidgets(QWidget& root) {
    for (auto* child : root.findChildren<QWidget*>()) {
        if (child->isHidden() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide)) child->show();
    }
}

BlockStack::BlockStack(int spacing, QWidget* parent, int indent)
    : QWidget(parent), layout_(makeColumn(this, spacing)), spacing_(spacing), indent_(indent) {}

void BlockStack::trackChanges() {
    // The chunks are placed by the stack itself, each at its height for the
    // width: a stack offered less room than that (its parents not yet told
    // of the change) overflows instead of squeezing every chunk.
    trackChanges_ = true;
    delete layout_;
    layout_ = nullptr;
}

QWidget* BlockStack::rowParent(size_t i) {
    if (!trackChanges_) return this;
    const size_t chunk = i / kChunkSize;
    if (chunk == chunks_.size()) {
        chunks_.push_back(new QWidget(this));
        makeColumn(chunks_.back(), spacing_);
        // Shown while empty, so its blocks show as a stack's own would.
        chunks_.back()->show();
    }
    return chunks_[chunk];
}

bool BlockStack::hasHeightForWidth() const { return trackChanges_ || QWidget::hasHeightForWidth(); }

int BlockStack::heightForWidth(int width) const {
    if (!trackChanges_) return QWidget::heightForWidth(width);
    // A hidden chunk is far from the view and keeps its height.
    int height = 0;
    for (const QWidget* chunk : chunks_) {
        if (height > 0) height += spacing_;
        height += chunk->heightForWidth(width);
    }
    return height;
}

// As wide as it is once placed: a layout around that asks the height at the
// hinted width then asks at the width the chunks have, which they remember.
QSize BlockStack::sizeHint() const {
    if (!trackChanges_) return QWidget::sizeHint();
    int hinted = width();
    if (hinted <= 0) {
        for (const QWidget* chunk : chunks_) hinted = std::max(hinted, chunk->layout()->sizeHint().width());
    }
    return {hinted, heightForWidth(hinted)};
}

void BlockStack::placeChunks() {
    int y = 0;
    for (QWidget* chunk : chunks_) {
        const QRect place(0, y, width(), chunk->heightForWidth(width()));
        if (chunk->geometry() != place) chunk->setGeometry(place);
        y += place.height() + spacing_;
    }
}

void BlockStack::showChunksNear(int top, int bottom) {
    if (!trackChanges_) return;
    near_ = {top, bottom};
    hideFarChunks();
}

void BlockStack::hideFarChunks() {
    if (!near_ || chunks_.empty()) return;
    const auto [top, bottom] = *near_;
    const int reach = std::max(0, bottom - top);
    size_t first = chunks_.size(), last = 0;
    for (size_t i = 0; i < chunks_.size(); ++i) {
        const QRect place = chunks_[i]->geometry();
        if (place.bottom() < top - reach || place.top() > bottom + reach) continue;
        first = std::min(first, i);
        last = i;
    }
    // The chunks on either side too, so that moving the focus past the end
    // of those in view finds the next one.
    if (first <= last) {
        first = first > 0 ? first - 1 : 0;
        last = std::min(last + 1, chunks_.size() - 1);
    }
    const QWidget* focused = QApplication::focusWidget();
    for (size_t i = 0; i < chunks_.size(); ++i) {
        QWidget* chunk = chunks_[i];
        const bool shown = (i >= first && i <= last) || (focused && chunk->isAncestorOf(focused));
        if (shown == !chunk->isHidden()) continue;
        chunk->setVisible(shown);
    }
}

void BlockStack::resizeEvent(QResizeEvent*) {
    if (trackChanges_) placeChunks();
}

bool BlockStack::event(QEvent* event) {
    // A chunk whose height changed asks for a new place, as it would ask a
    // layout.
    if (trackChanges_ && event->type() == QEvent::LayoutRequest) {
        placeChunks();
        updateGeometry();
    }
    return QWidget::event(event);
}

size_t BlockStack::setBlocks(std::span<const MarkupContent> blocks, const MarkdownEnvironment& environment,
                             std::span<const uint64_t> hashes, std::span<const uint64_t> ids, size_t from,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
    return setBlocksOf(blocks, environment, hashes, ids, from, deadline);
}

size_t BlockStack::setBlocks(std::span<const std::shared_ptr<const MarkupContent>> blocks,
                             const MarkdownEnvironment& environment, std::span<const uint64_t> hashes,
                             std::span<const uint64_t> ids, size_t from,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
    return setBlocksOf(blocks, environment, hashes, ids, from, deadline);
}

template <class Block>
size_t BlockStack::setBlocksOf(std::span<const Block> blocks, const MarkdownEnvironment& environment,
                               std::span<const uint64_t> hashes, std::span<const uint64_t> ids, size_t from,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
    MarkdownEnvironment inner = environment;
    inner.containerSpacing = spacing_;
    // Each block shown in a shown answer would lay the answer out again: its
    // blocks are laid out once, after they are set, and only in the chunks
    // that changed. (A disabled layout also misses its children's removal:
    // none is removed meanwhile.) The stacks inside blocks hold few blocks
    // and are laid out as usual.
    const bool batched = trackChanges_;
    std::vector<QWidget*> visited;  // chunks whose layout is held meanwhile
    std::vector<QWidget*> touched;  // chunks with a changed block
    int changed = 0;
    auto done = [&](size_t reached) {
        lastSetChanged_ = changed > 0;
        if (!batched) return reached;
        for (QWidget* chunk : visited) chunk->layout()->setEnabled(true);
        if (changed == 0) return reached;
        for (QWidget* chunk : touched) chunk->layout()->invalidate();
        placeChunks();
        // A chunk whose size stayed places its changed blocks here.
        for (QWidget* chunk : touched) chunk->layout()->activate();
        // As showing one block would: the layouts around take the new size
        // at once, not on a later turn.
        updateGeometry();
        for (QWidget* widget = parentWidget(); widget && widget->isVisible();
             widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
            if (widget->layout()) widget->layout()->activate();
        }
        // A chunk made far from the view goes out of sight before its blocks
        // are shown.
        hideFarChunks();
        return reached;
    };
    for (size_t i = from; i < blocks.size(); ++i) {
        if (deadline && changed >= kMinChangedPerCall && std::chrono::steady_clock::now() >= *deadline) return done(i);
        QWidget* chunk = batched ? rowParent(i) : nullptr;
        if (chunk && (visited.empty() || visited.back() != chunk)) {
            chunk->layout()->setEnabled(false);
            visited.push_back(chunk);
        }
        if (i == views_.size()) {
            QWidget* parent = rowParent(i);
            if (indent_ > 0) {
                auto* row = new QWidget(parent);
                auto* indented = new QHBoxLayout(row);
                indented->setContentsMargins(indent_, 0, 0, 0);
                indented->setSpacing(0);
                views_.push_back(new MarkupContentView(row));
                indented->addWidget(views_.back());
                rows_.push_back(row);
            } else {
                views_.push_back(new MarkupContentView(parent));
                rows_.push_back(views_.back());
            }
            if (parent == this)
                layout_->insertWidget(int(rows_.size()) - 1, rows_.back());  // before any stretch
            else
                static_cast<QVBoxLayout*>(parent->layout())->addWidget(rows_.back());
        }
        auto at = [i](std::span<const uint64_t> values) {
            return i < values.size() ? std::optional<uint64_t>(values[i]) : std::nullopt;
        };
        if (!views_[i]->setContent(contentOf(blocks[i]), inner, at(hashes), at(ids))) continue;
        ++changed;
        if (chunk && (touched.empty() || touched.back() != chunk)) touched.push_back(chunk);
        // A hidden widget does not pass its new size up on the turns after,
        // as a shown one does: each of the block's widgets tells its own.
        if (chunk && chunk->isHidden()) {
            for (QWidget* widget : rows_[i]->findChildren<QWidget*>()) widget->updateGeometry();
            rows_[i]->updateGeometry();
        }
        if (trackChanges_ && std::find(changed_.begin(), changed_.end(), rows_[i]) == changed_.end())
            changed_.push_back(rows_[i]);
    }
    done(blocks.size());
    const bool removing = views_.size() > blocks.size();
    lastSetChanged_ = lastSetChanged_ || removing;
    while (views_.size() > blocks.size()) deleteLastRow();
    deleteSurplusChunks();
    if (removing && trackChanges_) {
        placeChunks();
        updateGeometry();
    }
    return blocks.size();
}

void BlockStack::deleteLastRow() {
    std::erase(changed_, rows_.back());
    delete rows_.back();
    rows_.pop_back();
    views_.pop_back();
}

void BlockStack::deleteSurplusChunks() {
    while (chunks_.size() > (views_.size() + kChunkSize - 1) / kChunkSize) {
        std::erase(changed_, chunks_.back());
        delete chunks_.back();
        chunks_.pop_back();
    }
}

bool BlockStack::dropBlocks(std::chrono::steady_clock::time_point deadline) {
    while (!rows_.empty()) {
        // A chunk being emptied is not laid out again for each block it
        // loses. Its layout, disabled, would miss the removal: it is told.
        QWidget* holder = rows_.back()->parentWidget();
        if (holder != this && holder->layout()) {
            holder->layout()->setEnabled(false);
            holder->layout()->removeWidget(rows_.back());
        }
        deleteLastRow();
        deleteSurplusChunks();
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return rows_.empty();
}

}  // namespace quillo
