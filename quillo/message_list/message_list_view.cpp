#include "quillo/message_list/message_list_view.hpp"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/ui/alerts.hpp"
#include "platform/ui/appearance.hpp"
#include "quillo/llm/openai_api.hpp"
#include "quillo/markdown/link_opening.hpp"
#include "quillo/markdown/link_policy.hpp"
#include "quillo/message_list/message_view.hpp"
#include "quillo/shell/about.hpp"
#include "quillo/shell/view_colors.hpp"

namespace quillo {

int messageWidthForArea(const QWidget& area, int areaWidth) {
    const int scrollBar = area.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &area);
    return std::max(0, areaWidth - scrollBar);
}

namespace {

// Rows within half a screen of the visible area are built; built rows
// further than two screens away are let go.
constexpr double kBuildMargin = 0.5;
constexpr double kKeepMargin = 2.0;
// The main thread's time per turn for deleting the views let go of; a view
// of at most kSmallView widgets costs less than its own turn, and goes at once.
constexpr std::chrono::milliseconds kTeardownSlice{4};
constexpr int kSmallView = 200;

// Whether the widget and those inside it are at most `limit`, counted only
// as far as the limit.
bool isSmall(const QObject& root, int limit) {
    int count = 0;
    std::function<bool(const QObject&)> within = [&](const QObject& object) {
        for (const QObject* child : object.children()) {
            if (!child->isWidgetType()) continue;
            if (++count > limit || !within(*child)) return false;
        }
        return true;
    };
    return within(root);
}

QString footerText() {
    return QString::fromStdString("Quillo Beta Version " + applicationShortVersion() + ". Report bugs to " +
                                  bugReportAddress() + ".");
}

}  // namespace

template <class F>
void MessageListView::onMain(F block) {
    // Published values reach subscribers before the model holds them: act on
    // the next turn of the main queue, unless the list is gone by then.
    platform::MainQueue::async([alive = std::weak_ptr<bool>(alive_), block] {
        if (alive.lock()) block();
    });
}

template <class F>
void MessageListView::later(platform::Duration delay, F block) {
    platform::MainQueue::asyncAfter(delay, [alive = std::weak_ptr<bool>(alive_), block] {
        if (alive.lock()) block();
    });
}

MessageListView::MessageListView(std::shared_ptr<MessageListViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    content_ = new QWidget;
    scroll_->setWidget(content_);
    // The transcript stands on the window's background, as the bar and the
    // composer do: neither the area nor its content fills its own.
    scroll_->viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    // The viewport gets its size when the window is first shown, after this
    // view's own resize: rows are placed for the size it really has.
    scroll_->viewport()->installEventFilter(this);

    banner_ = new QLabel(content_);
    banner_->setTextFormat(Qt::PlainText);  // the text comes from outside
    banner_->setWordWrap(true);
    banner_->setAlignment(Qt::AlignCenter);
    banner_->setMargin(8);
    QFont bannerFont = font();
    bannerFont.setPixelSize(14);
    banner_->setFont(bannerFont);
    banner_->setStyleSheet("QLabel { border: 1px solid red; background: rgba(255, 0, 0, 128); }");
    banner_->setOpenExternalLinks(false);
    platform::ui::markAsAlert(banner_);
    QObject::connect(banner_, &QLabel::linkActivated, banner_,
                     [](const QString& url) { openLink(url.toStdString()); });
    banner_->hide();

    footer_ = new QLabel(this);
    footer_->setTextFormat(Qt::PlainText);
    footer_->setWordWrap(true);
    footer_->setAlignment(Qt::AlignCenter);
    footer_->setMaximumWidth(400);
    QFont footerFont("DejaVu Sans Mono");
    footerFont.setPixelSize(12);
    footer_->setFont(footerFont);
    platform::ui::setColorRule(footer_, QPalette::WindowText, colorRule(ViewColor::secondaryText));
    footer_->setText(footerText());
    footer_->setAttribute(Qt::WA_TransparentForMouseEvents);

    loadingBar_ = new QProgressBar(this);
    loadingBar_->setRange(0, 1000);
    loadingBar_->setTextVisible(false);
    loadingBar_->setFixedSize(120, 4);
    QPalette barPalette = loadingBar_->palette();
    barPalette.setColor(QPalette::Highlight, Qt::white);
    loadingBar_->setPalette(barPalette);
    loadingBarOpacity_ = new QGraphicsOpacityEffect(loadingBar_);
    loadingBar_->setGraphicsEffect(loadingBarOpacity_);

    auto* bar = scroll_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { onScrolled(); });
    // The range follows the content: the position it leaves is not the user's.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        const bool before = movingByItself_;
        movingByItself_ = true;
        onScrolled();
        movingByItself_ = before;
    });

    model_->messages.sinkChanges([this](const auto&) { onMain([this] { syncRows(); }); }).store(subscriptions_);
    model_->isLoading
        .sinkChanges([this](bool loading) {
            onMain([this, loading] {
                syncRows();
                syncOverlays();
                if (loading) return;
                platform::printLine("onChange isLoading = false");
                later(std::chrono::milliseconds(100), [this] { scrollToEndUnlessBack(); });
            });
        })
        .store(subscriptions_);
    model_->thread
        .sinkChanges([this](const std::shared_ptr<Thread>& thread) {
            if (!thread) return;
            platform::printLine("MessageListView onChange of thread scrollToBottom thread=" +
                                thread->id.uuidString());
            later(std::chrono::milliseconds(100), [this] { scrollToEndUnlessBack(); });
        })
        .store(subscriptions_);
    model_->errorText
        .sinkChanges([this](const std::optional<std::string>& text) {
            // Only a change: the model clears the error at every new message.
            if (text == shownError_) return;
            shownError_ = text;
            onMain([this] {
                // Shown anew, Qt tells screen readers; a new text in its place is told here.
                const bool wasShown = banner_->isVisible();
                syncOverlays();
                if (wasShown) platform::ui::announceAlert(banner_);
                // The banner is placed (and the footer under it) with no
                // message too.
                scheduleRelayout();
                // The banner under the last message comes into view too.
                scrollToBottom();
            });
        })
        .store(subscriptions_);
    model_->triggerAutoScroll
        .sinkChanges([this](int trigger) {
            if (trigger <= 0) return;
            onMain([this] {
                if (model_->triggerAutoScroll.get() <= 0 || !model_->isAutoScrollEnabled()) return;
                scrollToBottom();
                model_->triggerAutoScroll = 0;
            });
        })
        .store(subscriptions_);
    model_->autoMessageWidth.sinkChanges([this](bool) { onMain([this] { relayout(); }); }).store(subscriptions_);
    model_->loadingBarOpacity.sinkChanges([this](double) { onMain([this] { syncOverlays(); }); })
        .store(subscriptions_);
    model_->loadingProgress.sinkChanges([this](double) { onMain([this] { syncOverlays(); }); })
        .store(subscriptions_);

    // The rows' content is rebuilt in the new colours, and may change height.
    platform::ui::onRestyle(this, [this] { scheduleRelayout(); });

    syncRows();
    syncOverlays();
}

MessageListView::~MessageListView() = default;

int MessageListView::builtRowCount() const {
    return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const auto& row) { return row->view; }));
}

QRect MessageListView::rowGeometry(int index) const {
    const auto& row = *rows_[index];
    return QRect(0, row.top, width_, row.height);
}

void MessageListView::syncRows() {
    // While the first switch runs the list shows no rows. Read in place:
    // each copy of a long list touches every row.
    static const std::vector<std::shared_ptr<MessageViewModel>> none;
    const bool loading = model_->isLoading.get();
    // Another thread's rows come: the place in the one shown is kept.
    const auto thread = loading ? nullptr : model_->thread.get();
    if (const platform::Uuid listed = thread ? thread->id : platform::Uuid(); listed != rowsThread_) {
        if (const auto place = shownPlace()) {
            places_[rowsThread_] = *place;
        } else {
            places_.erase(rowsThread_);
        }
        rowsThread_ = listed;
        wentBack_ = false;
        returnTo_.reset();
        if (const auto kept = places_.find(listed); kept != places_.end()) returnTo_ = kept->second;
    }
    std::unordered_map<MessageViewModel*, std::unique_ptr<Row>> previous;
    model_->messages.read([&](const std::vector<std::shared_ptr<MessageViewModel>>& listed) {
        const auto& models = loading ? none : listed;
        // Rows listed at the start and at the end as they were stay as they
        // are: a page of older messages coming in front, or a new message at
        // the end, costs its own rows only, however long the list has grown.
        size_t head = 0;
        while (head < rows_.size() && head < models.size() && rows_[head]->model == models[head]) ++head;
        size_t tail = 0;
        while (tail < rows_.size() - head && tail < models.size() - head &&
               rows_[rows_.size() - 1 - tail]->model == models[models.size() - 1 - tail]) {
            ++tail;
        }
        for (size_t i = head; i < rows_.size() - tail; ++i) {
            previous.emplace(rows_[i]->model.get(), std::move(rows_[i]));
        }
        std::vector<std::unique_ptr<Row>> rows;
        rows.reserve(models.size());
        for (size_t i = 0; i < head; ++i) rows.push_back(std::move(rows_[i]));
        for (size_t i = head; i < models.size() - tail; ++i) {
            if (auto found = previous.find(models[i].get()); found != previous.end()) {
                rows.push_back(std::move(found->second));
                previous.erase(found);
            } else {
                rows.push_back(makeRow(models[i]));
            }
        }
        for (size_t i = rows_.size() - tail; i < rows_.size(); ++i) rows.push_back(std::move(rows_[i]));
        rows_ = std::move(rows);
    });
    for (auto& [model, row] : previous) {
        if (row->view) letGo(row->view);
    }
    syncOverlays();
    relayout();
}

std::optional<MessageListView::Place> MessageListView::shownPlace() const {
    if (atEnd_) return std::nullopt;
    const int value = scroll_->verticalScrollBar()->value();
    for (const auto& row : rows_) {
        if (row->top + row->height > value) return Place{row->model->message->id, value - row->top};
    }
    return std::nullopt;
}

void MessageListView::letGo(MessageView* view) {
    // The view of a long answer holds thousands of widgets: deleting them,
    // or even hiding them, at once held the main thread for a fifth of a
    // second and more. Moved past the content's edge, it shows nothing and
    // takes no input while it goes.
    if (isSmall(*view, kSmallView)) {
        delete view;
        return;
    }
    if (auto* focused = QApplication::focusWidget(); focused && view->isAncestorOf(focused)) focused->clearFocus();
    view->move(-view->width() - 1, view->y());
    letGo_.push_back(view);
    if (teardownScheduled_) return;
    teardownScheduled_ = true;
    onMain([this] { tearDownSlice(); });
}

void MessageListView::tearDownSlice() {
    teardownScheduled_ = false;
    const auto deadline = std::chrono::steady_clock::now() + kTeardownSlice;
    size_t gone = 0;
    for (; gone < letGo_.size(); ++gone) {
        if (!letGo_[gone]->dropContent(deadline)) break;
        delete letGo_[gone];
        if (std::chrono::steady_clock::now() >= deadline) {
            ++gone;
            break;
        }
    }
    letGo_.erase(letGo_.begin(), letGo_.begin() + static_cast<std::ptrdiff_t>(gone));
    if (letGo_.empty()) return;
    teardownScheduled_ = true;
    onMain([this] { tearDownSlice(); });
}

std::unique_ptr<MessageListView::Row> MessageListView::makeRow(const std::shared_ptr<MessageViewModel>& model) {
    auto row = std::make_unique<Row>();
    row->model = model;
    // Its size, drawing, document or pictures change: the row is placed
    // again. One subscription for them all, as a page brings hundreds of rows.
    model->objectWillChange
        .sink([this, shown = row.get()] {
            shown->estimated.reset();
            shown->settledHeight.reset();
            scheduleRelayout();
        })
        .store(row->subscriptions);
    return row;
}

void MessageListView::syncOverlays() {
    const bool loading = model_->isLoading.get();
    loadingBar_->setVisible(loading);
    loadingBar_->setValue(static_cast<int>(std::lround(model_->loadingProgress.get() * 1000)));
    loadingBarOpacity_->setOpacity(model_->loadingBarOpacity.get());
    const bool footerShown = model_->messages.read([](const auto& messages) { return messages.empty(); });
    footer_->setVisible(footerShown);
    const auto error = model_->errorText.get();
    banner_->setVisible(error.has_value());
    if (error) showError(*error);
    placeFooter();
    const QRect area = rect();
    loadingBar_->move(area.center() - QPoint(loadingBar_->width() / 2, loadingBar_->height() / 2));
}

void MessageListView::placeFooter() {
    // Placed only while it shows: its wrapped text is laid out to be placed.
    if (!model_->messages.read([](const auto& messages) { return messages.empty(); })) return;
    constexpr int kBannerGap = 8;
    const QRect area = rect();
    const int footerWidth = std::min(400, std::max(0, area.width() - 28));
    const int footerHeight = footer_->heightForWidth(footerWidth);
    QRect frame =
        QRect(0, 0, footerWidth, footerHeight).translated(area.center() - QPoint(footerWidth / 2, footerHeight / 2));
    // Below the error banner, which a tall composer brings down to the
    // middle; with no room left under it, the banner alone shows.
    bool room = true;
    if (!banner_->isHidden()) {
        const int below = banner_->mapTo(this, QPoint(0, banner_->height())).y() + kBannerGap;
        if (frame.top() < below) frame.moveTop(below);
        room = frame.bottom() <= area.bottom();
    }
    footer_->setGeometry(frame);
    footer_->setVisible(room);
    // The footer is drawn above the bar.
    footer_->raise();
}

void MessageListView::showError(const std::string& text) {
    // Our own fixed text shows its link as one; any other text (the
    // server's own message) stays plain, its bidi controls written out.
    auto linked = OpenAIAPI::ChatCompletionError::fixedTextLink(text);
    if (!linked) {
        banner_->setTextFormat(Qt::PlainText);
        banner_->setText(QString::fromStdString(LinkPolicy::showingBidiControls(text)));
        return;
    }
    auto escaped = [](const std::string& part) { return QString::fromStdString(part).toHtmlEscaped(); };
    banner_->setTextFormat(Qt::RichText);
    banner_->setText(escaped(linked->before) + "<a href=\"" + escaped(linked->url) + "\">" + escaped(linked->label) +
                     "</a>" + escaped(linked->after));
}

void MessageListView::resizeEvent(QResizeEvent*) {
    scroll_->setGeometry(rect());
    syncOverlays();
    relayout();
}

void MessageListView::showEvent(QShowEvent*) {
    // Whatever arrived while the window was hidden is placed for what shows.
    syncOverlays();
    relayout();
}

bool MessageListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) relayout();
    return QWidget::eventFilter(watched, event);
}

void MessageListView::scheduleRelayout() {
    if (relayoutScheduled_) return;
    relayoutScheduled_ = true;
    onMain([this] {
        relayoutScheduled_ = false;
        relayout(true);
    });
}

int MessageListView::padding(const Row& row) const {
    return row.model->message->isFromUser ? kUserMessagePadding : kAnswerPadding;
}

int MessageListView::minimumHeight(const Row& row, bool autoWidth) const {
    if (autoWidth) return 0;
    const auto size = row.model->size.get();
    return size ? static_cast<int>(std::ceil(size->height)) : 0;
}

int MessageListView::estimate(Row& row) const {
    if (const auto size = row.model->size.get(); size && size->height > 0) return static_cast<int>(size->height);
    if (!row.model->render.get()) return 0;
    if (row.estimated && row.estimatedWidth == width_) return *row.estimated;
    // Header and bubble padding, then lines of body text; the text is read
    // in place, not copied.
    const double perLine = std::max(1.0, width_ / 7.5);
    const double lines = row.model->message->text.read([&](const std::optional<platform::SharedText>& stored) {
        const std::string_view text = stored ? std::string_view(*stored) : std::string_view();
        double counted = 0;
        size_t start = 0;
        while (start <= text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            counted += std::max(1.0, std::ceil(static_cast<double>(end - start) / perLine));
            start = end + 1;
        }
        return counted;
    });
    row.estimated = 40 + static_cast<int>(lines * 22);
    row.estimatedWidth = width_;
    return *row.estimated;
}

int MessageListView::rowHeight(Row& row, bool autoWidth) const {
    if (!row.view && row.settledHeight && row.settledWidth == width_ && row.settledAutoWidth == autoWidth) {
        return *row.settledHeight;
    }
    int height;
    if (row.view && row.model->isContentReleased() && row.lastHeight && row.lastWidth == width_) {
        // A finished answer whose blocks were let go of while out of view
        // keeps the height it had until they are parsed again.
        row.view->sync();
        height = *row.lastHeight;
    } else if (row.view) {
        row.view->sync();
        height = row.view->heightForWidth(width_);
        row.lastHeight = height;
        row.lastWidth = width_;
    } else if (row.lastHeight && row.lastWidth == width_) {
        height = *row.lastHeight;
    } else {
        height = estimate(row);
    }
    const int total = std::max(height, minimumHeight(row, autoWidth)) + padding(row);
    // A built view may grow at any layout; a row without one keeps its height
    // until its model changes.
    if (row.view) {
        row.settledHeight.reset();
    } else {
        row.settledHeight = total;
        row.settledWidth = width_;
        row.settledAutoWidth = autoWidth;
    }
    return total;
}

void MessageListView::relayout(bool buildNearby, bool toEnd) {
    if (inRelayout_) return;
    inRelayout_ = true;
    auto* bar = scroll_->verticalScrollBar();
    const int viewportHeight = scroll_->viewport()->height();
    width_ = messageWidthForArea(*scroll_, scroll_->width());
    const bool autoWidth = model_->autoMessageWidth.get();

    // What to keep in place: the end of the list while it follows and shows
    // its end, otherwise the first visible row.
    int anchor = -1, anchorOffset = 0;
    {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i]->top + rows_[i]->height > bar->value()) {
                anchor = static_cast<int>(i);
                anchorOffset = bar->value() - rows_[i]->top;
                break;
            }
        }
    }
    // Back in a thread shown before: where the user left it.
    bool returned = false;
    if (returnTo_) {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i]->model->message->id != returnTo_->message) continue;
            anchor = static_cast<int>(i);
            anchorOffset = returnTo_->offset;
            returned = wentBack_ = true;
            model_->returnedAboveEnd();
            break;
        }
        returnTo_.reset();
    }
    const bool stickToEnd = !returned && (toEnd || (model_->isAutoScrollEnabled() && atEnd_));

    int total = 0, target = 0;
    bool builtNearby = false, moreNearby = false;
    for (int pass = 0; pass < 4; ++pass) {
        int y = kTopSpacerHeight;
        for (auto& row : rows_) {
            row->top = y;
            row->height = rowHeight(*row, autoWidth);
            y += row->height;
        }
        total = y;
        if (!banner_->isHidden()) total += 8 + banner_->heightForWidth(width_);
        const int maximum = std::max(0, total - viewportHeight);
        target = stickToEnd ? maximum : anchor >= 0 ? rows_[anchor]->top + anchorOffset : bar->value();
        target = std::clamp(target, 0, maximum);
        const int from = target - static_cast<int>(viewportHeight * kBuildMargin);
        const int to = target + viewportHeight + static_cast<int>(viewportHeight * kBuildMargin);
        bool built = false;
        for (auto& row : rows_) {
            if (row->view || row->top + row->height < from || row->top > to) continue;
            // Rows in view are built at once; those only near it, one per
            // turn and never in the turn that brought new rows, so a page of
            // rows coming in front costs no long turn.
            const bool inView = row->top + row->height > target && row->top < target + viewportHeight;
            if (!inView) {
                if (builtNearby || !buildNearby) {
                    moreNearby = true;
                    continue;
                }
                builtNearby = true;
            }
            row->view = new MessageView(row->model, content_);
            row->view->setGrowthHandler([this] { scheduleRelayout(); });
            row->view->show();
            built = true;
        }
        if (!built) break;
    }
    const int keepFrom = target - static_cast<int>(viewportHeight * kKeepMargin);
    const int keepTo = target + viewportHeight + static_cast<int>(viewportHeight * kKeepMargin);
    for (auto& row : rows_) {
        if (!row->view) continue;
        if (row->top + row->height < keepFrom || row->top > keepTo) {
            letGo(row->view);
            row->view = nullptr;
            continue;
        }
        row->view->setGeometry(0, row->top, width_, row->height - padding(*row));
    }
    if (!banner_->isHidden()) {
        const int y = (rows_.empty() ? kTopSpacerHeight : rows_.back()->top + rows_.back()->height) + 8;
        banner_->setGeometry(0, y, width_, banner_->heightForWidth(width_));
    }
    if (total != contentHeight_) {
        contentHeight_ = total;
        model_->updateContentHeight(total);
    }
    content_->resize(scroll_->viewport()->width(), total);
    moveTo(target);
    placeFooter();
    atEnd_ = target >= std::max(0, total - viewportHeight);
    showBlocksNearView();
    inRelayout_ = false;
    loadOlderIfNearTop();
    if (moreNearby) scheduleRelayout();
}

void MessageListView::scrollToBottom() {
    if (rows_.empty()) return;
    relayout(false, true);
}

void MessageListView::scrollToEndUnlessBack() {
    // A thread shown before stays where the user left it.
    if (!wentBack_) scrollToBottom();
}

void MessageListView::moveTo(int value) {
    const bool before = movingByItself_;
    movingByItself_ = true;
    scroll_->verticalScrollBar()->setValue(value);
    movingByItself_ = before;
}

void MessageListView::onScrolled() {
    auto* bar = scroll_->verticalScrollBar();
    if (inRelayout_ || movingByItself_) {
        model_->contentViewWasMoved(bar->value() + scroll_->viewport()->height());
        return;
    }
    reportBounds();
    atEnd_ = bar->value() >= bar->maximum();
    // In this turn, before the new place is painted: the blocks coming
    // into view show without a gap.
    showBlocksNearView();
    scheduleRelayout();
    loadOlderIfNearTop();
}

void MessageListView::loadOlderIfNearTop() {
    // Within a screen of the top, however it was reached (a drag of the bar
    // to its top ends a little below it once estimated rows are measured),
    // the previous page comes in front; the first visible row keeps its place.
    if (rows_.empty() || scroll_->verticalScrollBar()->value() > scroll_->viewport()->height()) return;
    const auto thread = model_->thread.get();
    if (thread && thread->olderMessages) model_->loadOlderMessages();
}

void MessageListView::showBlocksNearView() {
    const int top = scroll_->verticalScrollBar()->value(), bottom = top + scroll_->viewport()->height();
    for (auto& row : rows_) {
        if (row->view) row->view->showBlocksNear(top - row->top, bottom - row->top);
    }
}

void MessageListView::reportBounds() {
    auto* bar = scroll_->verticalScrollBar();
    model_->contentViewBoundsDidChange(bar->value() + scroll_->viewport()->height());
}

}  // namespace quillo
