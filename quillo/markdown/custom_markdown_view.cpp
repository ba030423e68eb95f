#include "quillo/markdown/custom_markdown_view.hpp"

#include "platform/core/main_queue.hpp"

namespace quillo {

CustomMarkdownView::CustomMarkdownView(QWidget* parent) : BlockStack(kBlockSpacing, parent) { trackChanges(); }

void CustomMarkdownView::setDocument(const md::Document& document) {
    setConverted(MarkdownViewParser::convert(document));
}

void CustomMarkdownView::setConverted(std::shared_ptr<const MarkdownViewParser::Converted> converted) {
    converted_ = std::move(converted);
    render();
}

void CustomMarkdownView::setEnvironment(const MarkdownEnvironment& environment) {
    environment_ = environment;
    environment_.containerSpacing = kBlockSpacing;
    render();
}

void CustomMarkdownView::render() {
    if (!converted_) converted_ = MarkdownViewParser::convert(md::Document());
    next_ = 0;
    buildSlice();
}

void CustomMarkdownView::buildSlice() {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (slices_) deadline = std::chrono::steady_clock::now() + kSlice;
    next_ = setBlocks(converted_->blocks, environment_, converted_->hashes, converted_->ids, next_, deadline);
    if (isComplete() || sliceScheduled_) return;
    sliceScheduled_ = true;
    // The next slice on a later turn of the main queue, which hands back to
    // Qt's loop between turns.
    platform::MainQueue::async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        sliceScheduled_ = false;
        if (isComplete()) return;
        buildSlice();
        // The handler may let this view go.
        if (auto handler = blocksAdded_) handler();
    });
}

}  // namespace quillo
