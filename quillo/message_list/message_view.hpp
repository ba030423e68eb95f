#pragma once
// One chat message drawn from its MessageViewModel: the sender, the attached
// images and the Markdown body in a rounded bubble, with a small line under
// an answer that ended early; or, while the model's
// render flag is off, nothing at all (the list gives the row its measured
// height). Height for width, so the visible list and the hidden measuring
// list get the same height at the same width.
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

class QLabel;

#include "platform/core/reactive.hpp"
#include "quillo/message_list/message_view_model.hpp"

namespace quillo {

class CustomMarkdownView;
class AttachedImagesRow;

class MessageView : public QWidget {
public:
    static constexpr int kBodyFontSize = 14;
    static constexpr int kHeaderFontSize = 11;
    static constexpr int kMaxImageHeight = 500;

    // Measuring only (the off-screen measuring's), the body holds no block
    // and is as tall as its blocks (CustomMarkdownView::setMeasuresOnly).
    explicit MessageView(std::shared_ptr<MessageViewModel> model, QWidget* parent = nullptr,
                         bool measuresOnly = false);
    ~MessageView() override;

    const std::shared_ptr<MessageViewModel>& model() const { return model_; }
    // True while the content (header, images, body) is built.
    bool isRendered() const { return content_ != nullptr; }
    // True once every block of the body is built too: a long answer gets
    // its blocks over several turns, each slice announced to the handler.
    bool isComplete() const;
    // Called when the view's height for its width is no longer what was
    // last read: its blocks were built, or a block grew or shrank on its own
    // (a paragraph that wraps once more, code coloured by the worker).
    void setGrowthHandler(std::function<void()> grew) { grew_ = std::move(grew); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // Where the list's viewport is, in this view's coordinates: a long
    // answer shows its blocks near it only (BlockStack::showChunksNear).
    void showBlocksNear(int top, int bottom);
    // Brings the view up to its model at once (a change is otherwise taken
    // on the next turn of the main queue).
    void sync();
    // Let go of by the list: follows its model no more, and deletes its
    // answer's blocks from the last until the deadline has passed (one at
    // least); true once they are all gone and the rest is small to delete.
    bool dropContent(std::chrono::steady_clock::time_point deadline);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void build();
    void scheduleSync();
    // A view that draws tells its model it is shown, until it goes or is
    // let go of.
    void stopShowingModel();

    std::shared_ptr<MessageViewModel> model_;
    const bool measuresOnly_;
    QWidget* content_ = nullptr;
    CustomMarkdownView* body_ = nullptr;
    AttachedImagesRow* images_ = nullptr;
    // Under an answer that ended early: "interrupted: <reason>".
    QLabel* interruption_ = nullptr;
    std::shared_ptr<const MarkdownViewParser::Converted> shownContent_;
    bool syncScheduled_ = false;
    bool showsModel_ = false;
    // Whether a change came since the last sync.
    bool stale_ = true;
    std::function<void()> grew_;
    // The height last read, and for which width.
    mutable int readHeight_ = -1;
    mutable int readWidth_ = -1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
