#include "quillo/markdown/block_stack.hpp"

#include <QHBoxLayout>
#include <algorithm>
#include <QVBoxLayout>

#include "quillo/markdown/markup_content_view.hpp"

namespace quillo {

BlockStack::BlockStack(int spacing, QWidget* parent, int indent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), spacing_(spacing), indent_(indent) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void BlockStack::setBlocks(std::span<const MarkupContent> blocks, const MarkdownEnvironment& environment,
                           std::span<const uint64_t> hashes) {
    MarkdownEnvironment inner = environment;
    inner.containerSpacing = spacing_;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i == views_.size()) {
            if (indent_ > 0) {
                auto* row = new QWidget(this);
                auto* rowLayout = new QHBoxLayout(row);
                rowLayout->setContentsMargins(indent_, 0, 0, 0);
                rowLayout->setSpacing(0);
                views_.push_back(new MarkupContentView(row));
                rowLayout->addWidget(views_.back());
                rows_.push_back(row);
            } else {
                views_.push_back(new MarkupContentView(this));
                rows_.push_back(views_.back());
            }
            layout_->insertWidget(int(rows_.size()) - 1, rows_.back());  // before any stretch
        }
        if (views_[i]->setContent(blocks[i], inner,
                                  i < hashes.size() ? std::optional<uint64_t>(hashes[i]) : std::nullopt) &&
            trackChanges_ && std::find(changed_.begin(), changed_.end(), rows_[i]) == changed_.end())
            changed_.push_back(rows_[i]);
    }
    while (views_.size() > blocks.size()) {
        std::erase(changed_, rows_.back());
        delete rows_.back();
        rows_.pop_back();
        views_.pop_back();
    }
}

}  // namespace quillo
