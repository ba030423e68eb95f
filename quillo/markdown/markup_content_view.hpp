#pragma once
// One block of an answer, drawn by the view of its kind (makeBlockView in
// block_view_factory.hpp). The block keeps its branch view while the kind at
// its position stays the same, so the branch keeps its state (copy feedback,
// loaded images); a changed kind replaces the branch. A replaced branch of
// many widgets (a long table past its cell limit) leaves sight and the
// layout at once and is deleted over the turns after.
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "quillo/markdown/block_view.hpp"

class QVBoxLayout;

namespace quillo {

class MarkupContentView : public QWidget {
    Q_OBJECT
public:
    explicit MarkupContentView(QWidget* parent = nullptr);

    // `hash`, when known, is the content's hashValue; `id` its id from a
    // conversion (MarkdownViewParser::Converted). False when the content
    // and environment are those shown already.
    bool setContent(const MarkupContent& content, const MarkdownEnvironment& environment,
                    std::optional<uint64_t> hash = std::nullopt, std::optional<uint64_t> id = std::nullopt);
    BlockView* branch() const { return branch_; }
    // Letting go: its replaced branches still leaving, then its branch,
    // delete what of their widgets the budget allows; true once the few
    // left go at once with the view.
    bool dropWidgets(Teardown& budget);

private:
    // Out of sight and of the layout now; deleted now when it holds few
    // widgets, otherwise a slice per turn.
    void letGoOf(BlockView* branch);
    bool dropLeaving(Teardown& budget);
    void scheduleLeaving();

    QVBoxLayout* layout_;
    BlockView* branch_ = nullptr;
    std::vector<BlockView*> leaving_;
    bool leavingScheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    size_t kind_ = 0;
    // The content and environment last shown: the same again is left alone,
    // so a streaming answer updates only its changed blocks. The hash answers
    // most changes at once; equal hashes are confirmed by the content.
    std::optional<MarkupContent> shown_;
    uint64_t shownHash_ = 0;
    std::optional<uint64_t> shownId_;
    MarkdownEnvironment shownEnvironment_;
};

}  // namespace quillo
