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

namespace quillo {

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
    // Whether every block of the document is drawn.
    bool isComplete() const { return !converted_ || next_ >= converted_->blocks.size(); }

    static constexpr int kBlockSpacing = 12;
    static constexpr std::chrono::milliseconds kSlice{8};

    const std::vector<MarkupContentView*>& blockViews() const { return views(); }

private:
    void render();
    void buildSlice();

    std::shared_ptr<const MarkdownViewParser::Converted> converted_;
    MarkdownEnvironment environment_;
    bool slices_ = false;
    std::function<void()> blocksAdded_;
    size_t next_ = 0;  // the first block not yet drawn
    bool sliceScheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillo
