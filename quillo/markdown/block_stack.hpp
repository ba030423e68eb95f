#pragma once
// The child blocks of a container view (a quote, a directive, a list item),
// each drawn by a MarkupContentView and kept by position, so a block whose
// kind stays the same keeps its state while an answer streams.
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quillo/markdown/markdown_environment.hpp"
#include "quillo/markdown/markup_content.hpp"

class QVBoxLayout;

namespace quillo {

class MarkupContentView;

// Shows at once the widgets under `root` that a layout would show on a later
// turn of Qt's loop, so a height asked for right after a change counts them.
void showAddedWidgets(QWidget& root);

class BlockStack : public QWidget {
    Q_OBJECT
public:
    // Blocks `spacing` apart; with an indent, each block stands that far
    // from the leading edge.
    explicit BlockStack(int spacing, QWidget* parent = nullptr, int indent = 0);

    // With the blocks' hashes and ids when they are known (see
    // MarkdownViewParser::Converted). Blocks before `from` are
    // left as they are. With a deadline, the call returns once it has passed
    // (after kMinChangedPerCall changed blocks at least) with the position
    // reached; it returns blocks.size() once every block is drawn.
    size_t setBlocks(std::span<const MarkupContent> blocks, const MarkdownEnvironment& environment,
                     std::span<const uint64_t> hashes = {}, std::span<const uint64_t> ids = {}, size_t from = 0,
                     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // The same for blocks held each on its own (a whole answer's).
    size_t setBlocks(std::span<const std::shared_ptr<const MarkupContent>> blocks,
                     const MarkdownEnvironment& environment, std::span<const uint64_t> hashes = {},
                     std::span<const uint64_t> ids = {}, size_t from = 0,
                     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    static constexpr int kMinChangedPerCall = 1;
    // Whether the last setBlocks drew, added or removed a block.
    bool lastSetChanged() const { return lastSetChanged_; }
    // For a view let go of: deletes its blocks from the last until the
    // deadline has passed (one at least); true once none is left.
    bool dropBlocks(std::chrono::steady_clock::time_point deadline);

    const std::vector<MarkupContentView*>& views() const { return views_; }
    // For a whole answer, called before any block is set: the stack keeps
    // the views of blocks new or changed since the last take (widgets made
    // in them may still wait to be shown), and holds its blocks in chunks of
    // kChunkSize, so a change lays out and paints the chunk it is in, while
    // the other chunks keep their size.
    void trackChanges();
    std::vector<QWidget*> takeChangedViews() { return std::exchange(changed_, {}); }
    // For a stack that tracks changes, told where the view is, in the
    // stack's coordinates: the chunks within a view's height of it, and one
    // more on each side, are shown; the others are hidden and keep their
    // place and height. Hiding or showing the window then touches the
    // widgets near the view only, and a chunk comes back before it can be
    // seen. A chunk holding the focus stays.
    void showChunksNear(int top, int bottom);
    int spacing() const { return spacing_; }
    static constexpr size_t kChunkSize = 64;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    template <class Block>
    size_t setBlocksOf(std::span<const Block> blocks, const MarkdownEnvironment& environment,
                       std::span<const uint64_t> hashes, std::span<const uint64_t> ids, size_t from,
                       std::optional<std::chrono::steady_clock::time_point> deadline);
    void placeChunks();
    void hideFarChunks();
    // The widget that holds row `i`: the stack, or its chunk, made when
    // needed.
    QWidget* rowParent(size_t i);
    void deleteLastRow();
    // Chunks left with no row are deleted.
    void deleteSurplusChunks();

    // Before the layout: making it sends the stack an event, which reads it.
    bool trackChanges_ = false;
    QVBoxLayout* layout_;
    int spacing_;
    int indent_;
    std::vector<QWidget*> rows_;
    std::vector<MarkupContentView*> views_;
    std::vector<QWidget*> changed_;
    std::vector<QWidget*> chunks_;
    bool lastSetChanged_ = false;
    std::optional<std::pair<int, int>> near_;  // where the view was last told to be
};

}  // namespace quillo
