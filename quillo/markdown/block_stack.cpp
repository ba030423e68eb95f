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

size_t BlockStack::setBlocks(std::span<const MarkupContent> blocks, const MarkdownEnvironment& environment,
                             std::span<const uint64_t> hashes, size_t from,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
    MarkdownEnvironment inner = environment;
    inner.containerSpacing = spacing_;
    // Each block shown in a shown answer would lay the whole answer out
    // again: its blocks are laid out once, after they are set. (A disabled
    // layout also misses its children's removal: none is removed meanwhile.)
    // The stacks inside blocks hold few blocks and are laid out as usual.
    const bool batched = trackChanges_;
    if (batched) layout_->setEnabled(false);
    int changed = 0;
    auto done = [&](size_t reached) {
        if (!batched) return reached;
        layout_->setEnabled(true);
        if (changed == 0) return reached;
        layout_->invalidate();
        // As showing one block would: the layouts around take the new size
        // at once, not on a later turn.
        for (QWidget* widget = this; widget && widget->isVisible();
             widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
            if (widget->layout()) widget->layout()->activate();
        }
        return reached;
    };
    for (size_t i = from; i < blocks.size(); ++i) {
        if (deadline && changed >= kMinChangedPerCall && std::chrono::steady_clock::now() >= *deadline) return done(i);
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
        if (!views_[i]->setContent(blocks[i], inner,
                                   i < hashes.size() ? std::optional<uint64_t>(hashes[i]) : std::nullopt))
            continue;
        ++changed;
        if (trackChanges_ && std::find(changed_.begin(), changed_.end(), rows_[i]) == changed_.end())
            changed_.push_back(rows_[i]);
    }
    done(blocks.size());
    while (views_.size() > blocks.size()) {
        std::erase(changed_, rows_.back());
        delete rows_.back();
        rows_.pop_back();
        views_.pop_back();
    }
    return blocks.size();
}

}  // namespace quillo
