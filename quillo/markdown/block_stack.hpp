#pragma once
// The child blocks of a container view (a quote, a directive, a list item),
// each drawn by a MarkupContentView and kept by position, so a block whose
// kind stays the same keeps its state while an answer streams.
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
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

// A block built a slice per turn (a long table, long code): tells the
// answer's stack while it builds, and runs the next slice on a later turn,
// once however often it is asked meanwhile, until a slice built the rest.
class SliceByTurn {
public:
    explicit SliceByTurn(QWidget& block) : block_(block) {}
    bool isBuilding() const { return building_; }
    // After a slice: whether the block is built; if not, `nextSlice` runs on
    // a later turn unless the block is gone by then.
    void sliceDone(bool built, std::function<void()> nextSlice);
    // The block's widgets go: its stack no longer waits for it.
    void stop();

private:
    QWidget& block_;
    bool building_ = false;
    bool scheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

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
    // deadline has passed (one at least), a long table's cells a slice's
    // worth per call (BlockView::dropWidgets); true once none is left.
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
    // stack's coordinates. The chunks within a view's height of it, and one
    // more on each side, are built and shown; those within two view heights
    // are kept, hidden; the others are dropped: their blocks' widgets are
    // deleted and the chunk keeps its place at the height it had. A dropped
    // chunk is built again before it can be seen: at once when it is in
    // view, otherwise a slice of time per turn; one whose blocks changed, or
    // the stack's width, is built a slice at a time to be measured again. A
    // chunk holding the focus stays. Until told, every chunk is built.
    void showChunksNear(int top, int bottom);
    // Whether each dropped chunk's height is that of its current blocks at
    // the current width, and no block is still being built.
    bool isSettled() const;
    // A block built over several turns (a long table) tells the stack of
    // the whole answer around it when it starts and when it is done: until
    // then its chunk is neither measured nor dropped, and once done its
    // new height is announced as a slice's.
    static void setBuilding(QWidget& block, bool building);
    // Called after a slice of building or dropping chunks changed heights.
    void setChunksChangedHandler(std::function<void()> changed) { chunksChanged_ = std::move(changed); }
    static constexpr std::chrono::milliseconds kChunkSlice{8};
    int spacing() const { return spacing_; }
    // A chunk is built whole, at once when it comes into view: small enough
    // that a chunk of long lists or tables is built within a frame.
    static constexpr size_t kChunkSize = 16;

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
    // The widget that holds row `i`: the stack, or its chunk, made when
    // needed.
    QWidget* rowParent(size_t i);
    void deleteLastRow();
    // Chunks left with no row are deleted.
    void deleteSurplusChunks();

    // A chunk of a stack that tracks changes. Dropped, it holds no row and
    // keeps the height it had at a width, stale once a block of it changed.
    struct Chunk {
        QWidget* widget = nullptr;
        bool built = true;
        int height = 0;
        int width = -1;
        bool stale = false;
    };
    enum class Want { shown, kept, dropped };
    int chunkHeight(const Chunk& chunk, int width) const;
    // What the view wants of each chunk now; all shown until told.
    std::vector<Want> wanted() const;
    // Builds, shows or hides the chunks as the view wants; those that take
    // longer are left to slices.
    void followView();
    void scheduleChunkSlice();
    void chunkSlice();
    void buildChunk(size_t index);
    void dropChunk(size_t index);
    // Whether a dropped chunk's height is not that of its blocks now.
    bool needsMeasuring(const Chunk& chunk) const;
    bool holdsBuilding(const Chunk& chunk) const;
    // Records block `i` as set, to build it again later; whether it differs
    // from the block held there before.
    template <class Block>
    bool hold(size_t i, const Block& block, std::optional<uint64_t> hash, std::optional<uint64_t> id);

    // Before the layout: making it sends the stack an event, which reads it.
    bool trackChanges_ = false;
    QVBoxLayout* layout_;
    int spacing_;
    int indent_;
    // Per block; null while its chunk is dropped.
    std::vector<QWidget*> rows_;
    std::vector<MarkupContentView*> views_;
    std::vector<QWidget*> changed_;
    std::vector<Chunk> chunks_;
    // Tracking changes: every block as last set, to build a dropped chunk
    // again, and the environment they were set in.
    struct Held {
        std::shared_ptr<const MarkupContent> block;
        std::optional<uint64_t> hash;
        std::optional<uint64_t> id;
    };
    std::vector<Held> held_;
    MarkdownEnvironment heldEnvironment_;
    bool lastSetChanged_ = false;
    std::optional<std::pair<int, int>> near_;  // where the view was last told to be
    std::function<void()> chunksChanged_;
    bool chunkSliceScheduled_ = false;
    // The blocks being built over turns, and whether one ended since the
    // last chunk slice.
    std::vector<QPointer<QWidget>> building_;
    bool blockBuilt_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillo
