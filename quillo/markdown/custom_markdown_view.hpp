#pragma once
// quillo/markdown: answers as documents: the Markdown model, the sanitiser
// and link policy, code highlighting, and the widgets that draw them.
//
// A parsed message drawn as Markdown: the document is converted into its
// blocks (at every update, or where it was parsed) and each block drawn by a
// MarkupContentView, 12
// apart, leading-aligned, each as tall as its content at the offered width.
// Blocks are kept by position, so while an answer streams the blocks
// already shown stay and keep their state. Built in slices, a long answer
// gets its blocks over several turns of the event loop, a slice of time at
// most per turn, so no turn waits on the answer's length.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/document.hpp"
#include "quillo/markdown/markdown_environment.hpp"
#include "quillo/markdown/markdown_view_parser.hpp"
#include "quillo/markdown/table_view.hpp"

namespace quillo {

class MarkupContentView;

class CustomMarkdownView : public BlockStack {
    Q_OBJECT
public:
    explicit CustomMarkdownView(QWidget* parent = nullptr);

    void setDocument(const md::Document& document);
    // Blocks converted already, with their hashes: only the blocks whose
    // hash changed are compared and drawn again.
    void setConverted(std::shared_ptr<const MarkdownViewParser::Converted> converted);
    // The font, appearance and the like around the view; draws again.
    void setEnvironment(const MarkdownEnvironment& environment);
    const MarkdownEnvironment& environment() const { return environment_; }

    // Blocks made after the first slice come on later turns, each slice
    // announced to the handler.
    void setBuildsInSlices(bool slices, std::function<void()> blocksAdded) {
        slices_ = slices;
        blocksAdded_ = std::move(blocksAdded);
    }
    // Let go of: no block is built from now on (a slice still to come does
    // nothing), so its blocks can be dropped (BlockStack::dropBlocks).
    void stopBuilding() { alive_ = std::make_shared<bool>(true); }
    // Measuring only, for the off-screen measuring: the view draws nothing
    // and holds no block. Each block in turn is built in one row, measured
    // at the view's width and replaced by the next, in slices as building
    // is, so a long answer is measured without holding its widgets. The
    // view is as tall as its blocks would be. Set before any document.
    void setMeasuresOnly() { measuresOnly_ = true; }
    // Whether every block of the document is drawn, or measured at the
    // view's width (a long answer's blocks far from the view are dropped
    // once measured: BlockStack::showChunksNear).
    bool isComplete() const;

    int heightForWidth(int width) const override;

    static constexpr int kBlockSpacing = 12;
    static constexpr std::chrono::milliseconds kSlice{8};
    // Measuring only: a table is measured a few rows per slice, as it is
    // built: each slice gives content to this many of its cells at most (a
    // row at least).
    static constexpr size_t kMeasuredCellsPerSlice = TableView::kCellsPerSlice;

    const std::vector<MarkupContentView*>& blockViews() const { return views(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    // From the first block to set: built now, or measured from the next
    // turn on.
    void startSlices();
    void buildSlice();
    void scheduleSlice();
    void measureSlice();
    // Whether every block of the document was handed to the stack.
    bool isSet() const;

    std::shared_ptr<const MarkdownViewParser::Converted> converted_;
    MarkdownEnvironment environment_;
    bool slices_ = false;
    std::function<void()> blocksAdded_;
    size_t next_ = 0;  // the first block not yet drawn, or measured
    bool measuresOnly_ = false;
    // Measuring only: the width measured at, the blocks' heights so far and
    // how many are shown, and the row each block is measured in.
    // Measuring from the first block again: a new document or width. A
    // block measured over turns (a long table, long code) keeps its
    // place meanwhile.
    bool measuresAfresh_ = false;
    int measuredWidth_ = 0;
    int measuredHeight_ = 0;
    size_t shownBlocks_ = 0;
    std::unique_ptr<QWidget> measuringRow_;
    MarkupContentView* measuredBlock_ = nullptr;
    TableView* measuredTable_ = nullptr;  // a table measured over slices
    bool sliceScheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillo
