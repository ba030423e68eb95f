#pragma once
// quillo/message_list: the chat transcript: its rows, measurements and
// scrolling.
//
// The chat window's transcript: the current thread's messages, one
// MessageView per row, under a 50-point spacer and above the error banner;
// a loading bar while the first switch runs and the version footer while
// there are no messages.
//
// The list is virtualised: only rows near the viewport have a MessageView;
// the others hold their place at their measured height, or at the height
// they last had, or at an estimate. The user's scroll positions and the
// content height go to the view model, which decides whether the list
// follows its end (a move the list makes itself is no scroll of the user's),
// and which puts older messages in front when the top comes within a screen.
#include <QWidget>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/core/reactive.hpp"
#include "quillo/message_list/message_list_view_model.hpp"

class QLabel;
class QProgressBar;
class QScrollArea;
class QGraphicsOpacityEffect;

namespace quillo {

class MessageView;

// The width of a message in a list area of the given width: the scroll
// bar's width is always taken off, so a thread that grows long enough to
// show the bar does not change the width of its messages.
int messageWidthForArea(const QWidget& area, int areaWidth);

class MessageListView : public QWidget {
public:
    static constexpr int kTopSpacerHeight = 50;
    static constexpr int kUserMessagePadding = 14;
    static constexpr int kAnswerPadding = 40;

    explicit MessageListView(std::shared_ptr<MessageListViewModel> model, QWidget* parent = nullptr);
    ~MessageListView() override;

    const std::shared_ptr<MessageListViewModel>& model() const { return model_; }
    // Scrolls so that the last message's row ends at the bottom of the
    // visible area; nothing without messages.
    void scrollToBottom();

    // What the list shows, for tests and the chat window.
    QScrollArea* scrollArea() const { return scroll_; }
    int rowCount() const { return static_cast<int>(rows_.size()); }
    // The row's place in the scrolled content, bottom padding included.
    QRect rowGeometry(int index) const;
    // The row's MessageView, or null while it is not built.
    MessageView* rowView(int index) const { return rows_[index]->view; }
    int builtRowCount() const;
    int messageWidth() const { return width_; }
    QLabel* versionFooter() const { return footer_; }
    QLabel* errorBanner() const { return banner_; }
    QProgressBar* loadingBar() const { return loadingBar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        std::shared_ptr<MessageViewModel> model;
        MessageView* view = nullptr;
        int top = 0;
        int height = 0;  // padding included
        // The height the view last had, and at which width.
        std::optional<int> lastHeight;
        int lastWidth = 0;
        // The estimate from the text, and the width it is for: a row
        // never built is estimated once per width and text, not at every
        // layout.
        std::optional<int> estimated;
        int estimatedWidth = 0;
        // The height of a row without a view, padding included, as last
        // worked out, and for which width and sizing: a page of older rows
        // makes the list long, and each layout would otherwise ask every
        // row's model again. Forgotten when the model changes.
        std::optional<int> settledHeight;
        int settledWidth = 0;
        bool settledAutoWidth = false;
        platform::CancellableSet subscriptions;
    };

    // Where the user is in a thread: the first row in view, and how far
    // into it the view starts; none at the end.
    struct Place {
        platform::Uuid message;
        int offset = 0;
    };

    void syncRows();
    std::optional<Place> shownPlace() const;
    // Deletes a row's view: a small one at once, a large one taken out of
    // sight at once and deleted a slice of time per turn on the turns after
    // (tearDownSlice).
    void letGo(MessageView* view);
    void tearDownSlice();
    std::unique_ptr<Row> makeRow(const std::shared_ptr<MessageViewModel>& model);
    void syncOverlays();
    // The version footer in the middle, or under the error banner.
    void placeFooter();
    void showError(const std::string& text);
    void scheduleRelayout();
    // Places every row and builds the rows in view; rows only near the view
    // are built one per turn, on the turns after (buildNearby: this is one).
    // Keeps the end in view while the list follows it, or when `toEnd`;
    // otherwise the first visible row.
    void relayout(bool buildNearby = false, bool toEnd = false);
    int rowHeight(Row& row, bool autoWidth) const;
    int minimumHeight(const Row& row, bool autoWidth) const;
    int estimate(Row& row) const;
    int padding(const Row& row) const;
    void onScrolled();
    // The end once a switch has placed the rows, unless the list went back
    // to where the user left the thread.
    void scrollToEndUnlessBack();
    // Sets the scroll position as the list itself, not the user, moves it.
    void moveTo(int value);
    void loadOlderIfNearTop();
    // Tells the built rows where the viewport is, so a long answer shows
    // only its blocks near it.
    void showBlocksNearView();
    void reportBounds();
    template <class F>
    void onMain(F block);
    template <class F>
    void later(platform::Duration delay, F block);

    std::shared_ptr<MessageListViewModel> model_;
    QScrollArea* scroll_;
    QWidget* content_;
    QLabel* banner_;
    QLabel* footer_;
    QProgressBar* loadingBar_;
    QGraphicsOpacityEffect* loadingBarOpacity_;
    std::vector<std::unique_ptr<Row>> rows_;
    // Views let go of and not yet deleted, oldest first.
    std::vector<MessageView*> letGo_;
    bool teardownScheduled_ = false;
    int width_ = 0;
    int contentHeight_ = 0;
    std::optional<std::string> shownError_;
    bool relayoutScheduled_ = false;
    bool inRelayout_ = false;
    bool movingByItself_ = false;
    // Whether the list shows its end, as it last placed itself or the user
    // scrolled: the scroll bar of a hidden list is not kept up to date.
    bool atEnd_ = true;
    // The thread the rows are of, where the user left each thread shown
    // before, the place to go back to once the rows are placed, and whether
    // the list went back to it (so the switch does not end at the end).
    platform::Uuid rowsThread_;
    std::unordered_map<platform::Uuid, Place> places_;
    std::optional<Place> returnTo_;
    bool wentBack_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
