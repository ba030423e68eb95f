#pragma once
// One block of an answer, drawn by the view of its kind (makeBlockView in
// block_view_factory.hpp). The block keeps its branch view while the kind at
// its position stays the same, so the branch keeps its state (copy feedback,
// loaded images); a changed kind replaces the branch.
#include <QWidget>
#include <memory>
#include <optional>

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

private:
    QVBoxLayout* layout_;
    BlockView* branch_ = nullptr;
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
