#include "quillo/markdown/block_stack.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/core/main_queue.hpp"
#include "platform/ui/announced_as_whole.hpp"
#include "quillo/markdown/markup_content_view.hpp"
#include "quillo/markdown/table_view.hpp"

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
        chunks_.push_back({new QWidget(this)});
        makeColumn(chunks_.back().widget, spacing_);
        // Shown and hidden whole as the view moves: its blocks are not
        // announced one by one.
        platform::ui::announceAsWhole(*chunks_.back().widget);
        // Shown while empty, so its blocks show as a stack's own would.
        chunks_.back().widget->show();
    }
    return chunks_[chunk].widget;
}

bool BlockStack::hasHeightForWidth() const { return trackChanges_ || QWidget::hasHeightForWidth(); }

int BlockStack::heightForWidth(int width) const {
    if (!trackChanges_) return QWidget::heightForWidth(width);
    int height = 0;
    for (const Chunk& chunk : chunks_) {
        if (height > 0) height += spacing_;
        height += chunkHeight(chunk, width);
    }
    return height;
}

int BlockStack::chunkHeight(const Chunk& chunk, int width) const {
    // A hidden chunk is far from the view and keeps its height; a dropped
    // one keeps the height it had.
    return chunk.built ? chunk.widget->heightForWidth(width) : chunk.height;
}

// As wide as it is once placed: a layout around that asks the height at the
// hinted width then asks at the width the chunks have, which they remember.
QSize BlockStack::sizeHint() const {
    if (!trackChanges_) return QWidget::sizeHint();
    int hinted = width();
    if (hinted <= 0) {
        for (const Chunk& chunk : chunks_) {
            if (chunk.built) hinted = std::max(hinted, chunk.widget->layout()->sizeHint().width());
        }
    }
    return {hinted, heightForWidth(hinted)};
}

void BlockStack::placeChunks() {
    int y = 0;
    for (const Chunk& chunk : chunks_) {
        const QRect place(0, y, width(), chunkHeight(chunk, width()));
        if (chunk.widget->geometry() != place) chunk.widget->setGeometry(place);
        y += place.height() + spacing_;
    }
}

void BlockStack::showChunksNear(int top, int bottom) {
    if (!trackChanges_) return;
    near_ = {top, bottom};
    followView();
}

std::vector<BlockStack::Want> BlockStack::wanted() const {
    std::vector<Want> wants(chunks_.size(), near_ ? Want::dropped : Want::shown);
    if (!near_ || chunks_.empty()) return wants;
    const auto [top, bottom] = *near_;
    const int reach = std::max(0, bottom - top);
    // The chunks within `screens` view heights of the view, and the ones on
    // either side too, so that moving the focus past the end of those in
    // view finds the next one.
    auto mark = [&](int screens, Want want) {
        size_t first = chunks_.size(), last = 0;
        for (size_t i = 0; i < chunks_.size(); ++i) {
            const QRect place = chunks_[i].widget->geometry();
            if (place.bottom() < top - screens * reach || place.top() > bottom + screens * reach) continue;
            first = std::min(first, i);
            last = i;
        }
        if (first > last) return;
        first = first > 0 ? first - 1 : 0;
        last = std::min(last + 1, chunks_.size() - 1);
        for (size_t i = first; i <= last; ++i) wants[i] = std::min(wants[i], want);
    };
    mark(2, Want::kept);
    mark(1, Want::shown);
    if (const QWidget* focused = QApplication::focusWidget()) {
        for (size_t i = 0; i < chunks_.size(); ++i) {
            if (chunks_[i].widget->isAncestorOf(focused)) wants[i] = Want::shown;
        }
    }
    return wants;
}

void BlockStack::followView() {
    if (!near_ || chunks_.empty()) return;
    const auto wants = wanted();
    const auto [top, bottom] = *near_;
    bool built = false, later = false;
    for (size_t i = 0; i < chunks_.size(); ++i) {
        Chunk& chunk = chunks_[i];
        const bool shown = wants[i] == Want::shown;
        if (shown && !chunk.built) {
            // In view it is built now, before the new place is painted.
            const QRect place = chunk.widget->geometry();
            if (place.bottom() < top || place.top() > bottom) {
                later = true;
                continue;
            }
            buildChunk(i);
            built = true;
        }
        if (!chunk.built) {
            later = later || needsMeasuring(chunk);
            continue;
        }
        if (shown == chunk.widget->isHidden()) chunk.widget->setVisible(shown);
        later = later || wants[i] == Want::dropped;
    }
    if (built) {
        placeChunks();
        updateGeometry();
    }
    if (later) scheduleChunkSlice();
}

bool BlockStack::needsMeasuring(const Chunk& chunk) const {
    return !chunk.built && (chunk.stale || (width() > 0 && chunk.width != width()));
}

bool BlockStack::isSettled() const {
    return std::none_of(chunks_.begin(), chunks_.end(), [this](const Chunk& chunk) { return needsMeasuring(chunk); }) &&
           std::none_of(building_.begin(), building_.end(), [](const QPointer<QWidget>& block) { return block; });
}

bool BlockStack::holdsBuilding(const Chunk& chunk) const {
    return std::any_of(building_.begin(), building_.end(),
                       [&](const QPointer<QWidget>& block) { return block && chunk.widget->isAncestorOf(block); });
}

void SliceByTurn::sliceDone(bool built, std::function<void()> nextSlice) {
    if (building_ != !built) {
        building_ = !built;
        BlockStack::setBuilding(block_, building_);
    }
    if (built || scheduled_) return;
    scheduled_ = true;
    platform::MainQueue::async([this, alive = std::weak_ptr<bool>(alive_), nextSlice = std::move(nextSlice)] {
        if (!alive.lock()) return;
        scheduled_ = false;
        nextSlice();
    });
}

void SliceByTurn::stop() {
    if (std::exchange(building_, false)) BlockStack::setBuilding(block_, false);
}

void BlockStack::setBuilding(QWidget& block, bool building) {
    BlockStack* stack = nullptr;
    for (QWidget* above = block.parentWidget(); above && !stack; above = above->parentWidget()) {
        auto* candidate = qobject_cast<BlockStack*>(above);
        if (candidate && candidate->trackChanges_) stack = candidate;
    }
    if (!stack) return;
    std::erase_if(stack->building_, [&](const QPointer<QWidget>& held) { return !held || held == &block; });
    if (building) {
        stack->building_.push_back(&block);
        return;
    }
    // Its new height counts at once, in a hidden chunk too.
    for (QWidget* widget = &block; widget != stack; widget = widget->parentWidget()) widget->updateGeometry();
    stack->blockBuilt_ = true;
    stack->scheduleChunkSlice();
}

void BlockStack::scheduleChunkSlice() {
    if (chunkSliceScheduled_) return;
    chunkSliceScheduled_ = true;
    platform::MainQueue::async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        chunkSliceScheduled_ = false;
        chunkSlice();
    });
}

void BlockStack::chunkSlice() {
    // A block built over turns changed its chunk's height.
    const bool blockBuilt = std::exchange(blockBuilt_, false);
    const auto deadline = std::chrono::steady_clock::now() + kChunkSlice;
    const auto wants = wanted();
    bool changed = false, more = false;
    for (size_t i = 0; near_ && i < chunks_.size(); ++i) {
        Chunk& chunk = chunks_[i];
        const bool work = (wants[i] == Want::shown && !chunk.built) || (wants[i] == Want::dropped && chunk.built) ||
                          (wants[i] != Want::shown && needsMeasuring(chunk));
        // A chunk whose blocks are still being built is measured once they
        // are (setBuilding).
        if (!work || (chunk.built && holdsBuilding(chunk))) continue;
        if (changed && std::chrono::steady_clock::now() >= deadline) {
            more = true;
            break;
        }
        if (!chunk.built) buildChunk(i);
        // Near the view it shows; further away it was built to be measured.
        if (wants[i] == Want::shown) {
            chunk.widget->show();
        } else if (wants[i] == Want::kept) {
            chunk.widget->hide();
        }
        if (wants[i] != Want::shown && width() > 0) dropChunk(i);
        changed = true;
    }
    if (changed || blockBuilt) {
        placeChunks();
        updateGeometry();
        if (auto handler = chunksChanged_) handler();
    }
    if (more) scheduleChunkSlice();
}

void BlockStack::buildChunk(size_t index) {
    Chunk& chunk = chunks_[index];
    auto* column = static_cast<QVBoxLayout*>(chunk.widget->layout());
    column->setEnabled(false);
    const size_t end = std::min(views_.size(), (index + 1) * kChunkSize);
    for (size_t i = index * kChunkSize; i < end; ++i) {
        views_[i] = new MarkupContentView(chunk.widget);
        rows_[i] = views_[i];
        column->addWidget(rows_[i]);
        views_[i]->setContent(*held_[i].block, heldEnvironment_, held_[i].hash, held_[i].id);
    }
    chunk.built = true;
    chunk.stale = false;
    showAddedWidgets(*chunk.widget);
    column->setEnabled(true);
    column->invalidate();
    column->activate();
}

void BlockStack::dropChunk(size_t index) {
    Chunk& chunk = chunks_[index];
    chunk.height = chunk.widget->heightForWidth(width());
    chunk.width = width();
    chunk.stale = false;
    chunk.built = false;
    // Not laid out again for each block it loses; disabled, its layout
    // would miss the removal: it is told.
    auto* column = chunk.widget->layout();
    column->setEnabled(false);
    const size_t end = std::min(views_.size(), (index + 1) * kChunkSize);
    for (size_t i = end; i-- > index * kChunkSize;) {
        std::erase(changed_, rows_[i]);
        column->removeWidget(rows_[i]);
        delete rows_[i];
        rows_[i] = nullptr;
        views_[i] = nullptr;
    }
    column->setEnabled(true);
    chunk.widget->hide();
}

void BlockStack::resizeEvent(QResizeEvent*) {
    if (!trackChanges_) return;
    placeChunks();
    // Dropped chunks are measured again at the new width.
    if (!isSettled()) scheduleChunkSlice();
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

template <class Block>
bool BlockStack::hold(size_t i, const Block& block, std::optional<uint64_t> hash, std::optional<uint64_t> id) {
    std::shared_ptr<const MarkupContent> shared;
    if constexpr (std::is_same_v<Block, MarkupContent>) {
        shared = std::make_shared<const MarkupContent>(block);
    } else {
        shared = block;
    }
    if (i == held_.size()) {
        held_.push_back({std::move(shared), hash, id});
        return true;
    }
    Held& held = held_[i];
    const bool same = held.block == shared || (id && held.id == id) || (!id && *held.block == *shared);
    held = {std::move(shared), hash, id};
    return !same;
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
        followView();
        return reached;
    };
    if (trackChanges_ && inner != heldEnvironment_) {
        heldEnvironment_ = inner;
        for (Chunk& held : chunks_) held.stale = held.stale || !held.built;
    }
    for (size_t i = from; i < blocks.size(); ++i) {
        if (deadline && changed >= kMinChangedPerCall && std::chrono::steady_clock::now() >= *deadline) return done(i);
        QWidget* chunk = batched ? rowParent(i) : nullptr;
        if (chunk && (visited.empty() || visited.back() != chunk)) {
            chunk->layout()->setEnabled(false);
            visited.push_back(chunk);
        }
        auto at = [i](std::span<const uint64_t> values) {
            return i < values.size() ? std::optional<uint64_t>(values[i]) : std::nullopt;
        };
        if (trackChanges_) {
            const bool differs = hold(i, blocks[i], at(hashes), at(ids));
            // A dropped chunk builds nothing: its height is worked out again.
            if (Chunk& holder = chunks_[i / kChunkSize]; !holder.built) {
                if (i == views_.size()) {
                    views_.push_back(nullptr);
                    rows_.push_back(nullptr);
                }
                if (differs) {
                    holder.stale = true;
                    ++changed;
                }
                continue;
            }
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
    if (QWidget* row = rows_.back()) {
        std::erase(changed_, row);
        delete row;
    } else if (Chunk& holder = chunks_[(rows_.size() - 1) / kChunkSize]; !holder.built) {
        holder.stale = true;  // a dropped chunk lost a block
    }
    rows_.pop_back();
    views_.pop_back();
    if (held_.size() > rows_.size()) held_.pop_back();
}

void BlockStack::deleteSurplusChunks() {
    while (chunks_.size() > (views_.size() + kChunkSize - 1) / kChunkSize) {
        std::erase(changed_, chunks_.back().widget);
        delete chunks_.back().widget;
        chunks_.pop_back();
    }
}

bool BlockStack::dropBlocks(std::chrono::steady_clock::time_point deadline) {
    Teardown budget{TableView::kCellsPerSlice};
    while (!rows_.empty()) {
        // A block of many widgets (a long table) goes over several calls.
        if (MarkupContentView* view = views_.back(); view && !view->dropWidgets(budget)) return false;
        // A chunk being emptied is not laid out again for each block it
        // loses. Its layout, disabled, would miss the removal: it is told.
        QWidget* holder = rows_.back() ? rows_.back()->parentWidget() : nullptr;
        if (holder && holder != this && holder->layout()) {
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
