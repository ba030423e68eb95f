#include "quillo/markdown/custom_markdown_view.hpp"

#include <algorithm>
#include <utility>

#include <QVBoxLayout>

#include "platform/core/main_queue.hpp"
#include "platform/ui/announced_as_whole.hpp"
#include "quillo/markdown/markup_content_view.hpp"
#include "quillo/markdown/table_view.hpp"

namespace quillo {

CustomMarkdownView::CustomMarkdownView(QWidget* parent) : BlockStack(kBlockSpacing, parent) {
    trackChanges();
    // Chunks built or measured again change the view's height as blocks do.
    setChunksChangedHandler([this] {
        if (auto handler = blocksAdded_) handler();
    });
}

void CustomMarkdownView::setDocument(const md::Document& document) {
    setConverted(MarkdownViewParser::convert(document));
}

void CustomMarkdownView::setConverted(std::shared_ptr<const MarkdownViewParser::Converted> converted) {
    // The blocks drawn before the first whose id changed show their content
    // already: a long answer's update starts at the block that changed.
    size_t same = 0;
    if (converted_) {
        const auto& shown = converted_->ids;
        const auto& ids = converted->ids;
        const size_t limit = std::min({next_, shown.size(), ids.size()});
        same = size_t(std::mismatch(ids.begin(), ids.begin() + limit, shown.begin()).first - ids.begin());
    }
    converted_ = std::move(converted);
    next_ = measuresOnly_ ? 0 : same;
    measuresAfresh_ = measuresOnly_;
    startSlices();
}

void CustomMarkdownView::setEnvironment(const MarkdownEnvironment& environment) {
    environment_ = environment;
    environment_.containerSpacing = kBlockSpacing;
    render();
}

void CustomMarkdownView::render() {
    if (!converted_) converted_ = MarkdownViewParser::convert(md::Document());
    next_ = 0;
    measuresAfresh_ = measuresOnly_;
    startSlices();
}

void CustomMarkdownView::startSlices() {
    // Measuring starts on the next turn: a view made and given its width
    // in one turn measures once, at that width.
    if (measuresOnly_) {
        scheduleSlice();
        return;
    }
    buildSlice();
}

void CustomMarkdownView::buildSlice() {
    if (measuresOnly_) {
        measureSlice();
        return;
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (slices_) deadline = std::chrono::steady_clock::now() + kSlice;
    next_ = setBlocks(converted_->blocks, environment_, converted_->hashes, converted_->ids, next_, deadline);
    scheduleSlice();
}

bool CustomMarkdownView::isComplete() const {
    if (measuresOnly_)
        return converted_ && width() > 0 && !measuresAfresh_ && measuredWidth_ == width() &&
               next_ >= converted_->blocks.size();
    return isSet() && isSettled();
}

bool CustomMarkdownView::isSet() const { return !converted_ || next_ >= converted_->blocks.size(); }

int CustomMarkdownView::heightForWidth(int width) const {
    if (!measuresOnly_) return BlockStack::heightForWidth(width);
    return measuredHeight_ + spacing() * int(std::max<size_t>(shownBlocks_, 1) - 1);
}

void CustomMarkdownView::resizeEvent(QResizeEvent* event) {
    if (measuresOnly_ && width() != measuredWidth_ && converted_) {
        next_ = 0;
        measuresAfresh_ = true;
        startSlices();
        return;
    }
    BlockStack::resizeEvent(event);
}

void CustomMarkdownView::measureSlice() {
    if (width() <= 0) return;  // measured once it has a width
    if (std::exchange(measuresAfresh_, false)) {
        measuredWidth_ = width();
        measuredHeight_ = 0;
        shownBlocks_ = 0;
        measuringRow_.reset();
        measuredTable_ = nullptr;
    }
    const auto& blocks = converted_->blocks;
    if (next_ < blocks.size() && !measuringRow_) {
        // A row as the stack holds its blocks in: the block's height is the
        // one it takes there.
        measuringRow_ = std::make_unique<QWidget>(this);
        platform::ui::announceAsWhole(*measuringRow_);
        auto* column = new QVBoxLayout(measuringRow_.get());
        column->setContentsMargins(0, 0, 0, 0);
        measuredBlock_ = new MarkupContentView(measuringRow_.get());
        column->addWidget(measuredBlock_);
        measuringRow_->show();
    }
    MarkdownEnvironment inner = environment_;
    inner.containerSpacing = spacing();
    const auto deadline = std::chrono::steady_clock::now() + kSlice;
    size_t cells = kMeasuredCellsPerSlice;
    auto addHeight = [&] {
        measuringRow_->layout()->invalidate();
        measuredHeight_ += measuringRow_->layout()->totalHeightForWidth(width());
        ++shownBlocks_;
    };
    while (next_ < blocks.size()) {
        if (blocks[next_]->is<MarkupContent::Table>()) {
            // A table is measured a few rows per slice, in a table view of
            // its own in place of the block's (which adds nothing around a
            // table).
            if (!measuredTable_) {
                if (cells < kMeasuredCellsPerSlice) break;  // on the next turn, with a slice of its own
                measuredBlock_->hide();
                measuredTable_ = new TableView(measuringRow_.get());
                measuringRow_->layout()->addWidget(measuredTable_);
                measuredTable_->show();
                measuredTable_->startMeasuring(blocks[next_], inner);
            }
            const size_t before = measuredTable_->work().cellsMeasured;
            const bool done = measuredTable_->measureRows(cells, deadline);
            cells -= std::min(cells, measuredTable_->work().cellsMeasured - before);
            if (!done) break;
            addHeight();
            delete measuredTable_;
            measuredTable_ = nullptr;
            measuredBlock_->show();
        } else {
            // Set again while it is built over turns: nothing to do then.
            measuredBlock_->setContent(*blocks[next_], inner, converted_->hashes[next_], converted_->ids[next_]);
            showAddedWidgets(*measuringRow_);
            // A block built over turns (long code) is measured once built.
            if (const BlockView* branch = measuredBlock_->branch(); branch && !branch->isBuilt()) break;
            if (!measuredBlock_->isHidden()) addHeight();
        }
        ++next_;
        if (std::chrono::steady_clock::now() >= deadline || cells == 0) break;
    }
    if (next_ >= blocks.size()) {
        measuringRow_.reset();
        measuredBlock_ = nullptr;
        updateGeometry();
        return;
    }
    scheduleSlice();
}

void CustomMarkdownView::scheduleSlice() {
    if ((measuresOnly_ ? isComplete() : isSet()) || sliceScheduled_) return;
    sliceScheduled_ = true;
    // The next slice on a later turn of the main queue, which hands back to
    // Qt's loop between turns.
    platform::MainQueue::async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        sliceScheduled_ = false;
        if (measuresOnly_ ? isComplete() : isSet()) return;
        buildSlice();
        // The handler may let this view go.
        if (auto handler = blocksAdded_) handler();
    });
}

}  // namespace quillo
