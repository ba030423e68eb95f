#include "quillo/markdown/markup_content_view.hpp"

#include <QApplication>
#include <QVBoxLayout>

#include "platform/core/main_queue.hpp"
#include "quillo/markdown/block_view_factory.hpp"
#include "quillo/markdown/table_view.hpp"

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
        if (branch_) letGoOf(branch_);
        branch_ = makeBlockView(content);
        kind_ = kind;
        layout_->addWidget(branch_);
    }
    branch_->setContent(content, environment);
    // A soft break takes no room, not even the spacing around it.
    setVisible(!content.is<MC::SoftBreak>());
    return true;
}

void MarkupContentView::letGoOf(BlockView* branch) {
    layout_->removeWidget(branch);
    Teardown budget{TableView::kCellsPerSlice};
    if (branch->dropWidgets(budget)) {
        delete branch;
        return;
    }
    // Past the view's edge it shows nothing and takes no input; hiding its
    // widgets would cost about what deleting them does.
    if (auto* focused = QApplication::focusWidget(); focused && branch->isAncestorOf(focused)) focused->clearFocus();
    branch->move(-branch->width() - 1, branch->y());
    leaving_.push_back(branch);
    scheduleLeaving();
}

bool MarkupContentView::dropLeaving(Teardown& budget) {
    while (!leaving_.empty()) {
        if (!leaving_.front()->dropWidgets(budget)) return false;
        delete leaving_.front();
        leaving_.erase(leaving_.begin());
    }
    return true;
}

void MarkupContentView::scheduleLeaving() {
    if (leavingScheduled_) return;
    leavingScheduled_ = true;
    platform::MainQueue::async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        leavingScheduled_ = false;
        Teardown budget{TableView::kCellsPerSlice};
        if (!dropLeaving(budget)) scheduleLeaving();
    });
}

bool MarkupContentView::dropWidgets(Teardown& budget) {
    return dropLeaving(budget) && (!branch_ || branch_->dropWidgets(budget));
}

}  // namespace quillo
