#include "quillo/markdown/markup_content_view.hpp"

#include <QVBoxLayout>

#include "quillo/markdown/block_view_factory.hpp"

namespace quillo {

using MC = MarkupContent;

MarkupContentView::MarkupContentView(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

bool MarkupContentView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment,
                                   std::optional<uint64_t> knownHash, std::optional<uint64_t> id) {
    if (branch_ != nullptr && id && id == shownId_ && environment == shownEnvironment_) return false;
    const size_t kind = content.value.index();
    const uint64_t hash = knownHash ? *knownHash : hashValue(content);
    if (branch_ != nullptr && hash == shownHash_ && environment == shownEnvironment_ && shown_ == content) {
        shownId_ = id;
        return false;
    }
    shownId_ = id;
    shown_ = content;
    shownHash_ = hash;
    shownEnvironment_ = environment;
    if (branch_ == nullptr || kind != kind_) {
        delete branch_;
        branch_ = makeBlockView(content);
        kind_ = kind;
        layout_->addWidget(branch_);
    }
    branch_->setContent(content, environment);
    // A soft break takes no room, not even the spacing around it.
    setVisible(!content.is<MC::SoftBreak>());
    return true;
}

}  // namespace quillo
