#include "quillo/chat_window/chat_manager.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/ui/application.hpp"
#include "quillo/chat_window/chat_view.hpp"
#include "quillo/chat_window/chat_view_model.hpp"
#include "quillo/chat_window/window_placement.hpp"
#include "shared/preferences.hpp"

namespace quillo {

namespace {

std::string describe(const QRect& r) {
    return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) + ", " +
           std::to_string(r.height()) + ")";
}

constexpr int kResizeMargin = 6;

}  // namespace

// The panel has no title bar: a press on its background moves it, a press
// near an edge resizes it (through the window manager where one answers, by
// following the pointer otherwise). Moves and resizes save the frame;
// losing activation is passed on.
class ChatManager::WindowEvents : public QObject {
public:
    WindowEvents(ChatManager& manager, QWidget* window) : QObject(window), manager_(manager), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (dragging_ && (type == QEvent::MouseMove || type == QEvent::MouseButtonRelease)) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() == window_) {
                if (type == QEvent::MouseMove) return moved(static_cast<QMouseEvent*>(event));
                dragging_ = false;
                return true;
            }
        }
        if (watched != window_) return pressedInside(watched, event);
        switch (type) {
        case QEvent::Move:
        case QEvent::Resize:
            manager_.windowFrameChanged();
            break;
        case QEvent::WindowDeactivate:
            manager_.windowDidResignKey();
            break;
        case QEvent::MouseButtonPress:
            return pressed(static_cast<QMouseEvent*>(event));
        default:
            break;
        }
        return false;
    }

private:
    // A press near the window's edge over one of its widgets (the composer,
    // the tab bar) resizes too: the edges stay grabbable everywhere but on
    // a scroll bar.
    bool pressedInside(QObject* watched, QEvent* event) {
        if (event->type() != QEvent::MouseButtonPress) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != window_ || widget == window_) return false;
        // A scroll bar keeps its presses, up to the window's edge.
        for (QWidget* inside = widget; inside != window_; inside = inside->parentWidget()) {
            if (qobject_cast<QScrollBar*>(inside)) return false;
        }
        auto* press = static_cast<QMouseEvent*>(event);
        QPoint inWindow = window_->mapFromGlobal(press->globalPos());
        if (!edgesAt(inWindow)) return false;
        QMouseEvent local(QEvent::MouseButtonPress, inWindow, press->globalPos(), press->button(), press->buttons(),
                          press->modifiers());
        return pressed(&local);
    }

    Qt::Edges edgesAt(const QPoint& point) const {
        Qt::Edges edges;
        if (point.x() < kResizeMargin) edges |= Qt::LeftEdge;
        if (point.x() >= window_->width() - kResizeMargin) edges |= Qt::RightEdge;
        if (point.y() < kResizeMargin) edges |= Qt::TopEdge;
        if (point.y() >= window_->height() - kResizeMargin) edges |= Qt::BottomEdge;
        return edges;
    }

    bool pressed(QMouseEvent* event) {
        if (event->button() != Qt::LeftButton) return false;
        edges_ = edgesAt(event->pos());
        // Moves follow the pointer here, so the top edge stays on the
        // screen all along; resizes go through the window manager.
        QWindow* handle = window_->windowHandle();
        if (edges_ && handle && handle->startSystemResize(edges_)) return true;
        dragging_ = true;
        startPointer_ = event->globalPos();
        startFrame_ = window_->geometry();
        return true;
    }

    bool moved(QMouseEvent* event) {
        if (!dragging_) return false;
        QPoint delta = event->globalPos() - startPointer_;
        QRect frame = startFrame_;
        // The top edge stays on the screen under the pointer.
        const int top = screenTop(event->globalPos());
        if (!edges_) {
            frame.moveTopLeft(startFrame_.topLeft() + delta);
            if (frame.top() < top) frame.moveTop(top);
        } else {
            if (edges_ & Qt::LeftEdge) frame.setLeft(startFrame_.left() + delta.x());
            if (edges_ & Qt::RightEdge) frame.setRight(startFrame_.right() + delta.x());
            if (edges_ & Qt::TopEdge) frame.setTop(std::max(top, startFrame_.top() + delta.y()));
            if (edges_ & Qt::BottomEdge) frame.setBottom(startFrame_.bottom() + delta.y());
            frame.setSize(frame.size().expandedTo(window_->minimumSize()));
        }
        window_->setGeometry(frame);
        return true;
    }

    static int screenTop(const QPoint& pointer) {
        QScreen* screen = QGuiApplication::screenAt(pointer);
        if (!screen) screen = QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry().top() : 0;
    }

    ChatManager& manager_;
    QWidget* window_;
    bool dragging_ = false;
    Qt::Edges edges_;
    QPoint startPointer_;
    QRect startFrame_;
};

ChatManager::ChatManager(std::shared_ptr<AppConfig> appConfig) : appConfig_(std::move(appConfig)) {
    if (threadManager_->initialThreadsLoaded.get()) {
        initAfterThreadsLoaded();
    } else {
        threadsLoaded_ = threadManager_->initialThreadsLoaded.sink([this](const bool& loaded) {
            platform::printLine(std::string("ChatManager threadManager.initialThreadsLoaded sink = ") +
                                (loaded ? "true" : "false"));
            if (loaded) initAfterThreadsLoaded();
        });
    }

    std::weak_ptr<bool> alive = alive_;
    auto later = [alive](std::function<void()> work) {
        platform::MainQueue::async([alive, work] {
            if (alive.lock()) work();
        });
    };
    auto& bus = eventPublisher_.get();
    bus.chatWindowHotkeyUp.sink([this](platform::TimePoint at) { hotkeyUp(at); }).store(cancellables_);
    bus.chatWindowHotkeyDown.sink([this](platform::TimePoint at) { hotkeyDown(at); }).store(cancellables_);
    bus.windowKeyRequest.sink([this] { showApp(false); }).store(cancellables_);
    bus.windowHideRequest.sink([this, later] { later([this] { hide(); }); }).store(cancellables_);
    bus.screenshotTaken
        .sink([this, later](const std::filesystem::path&) { later([this] { showApp(false); }); })
        .store(cancellables_);
}

ChatManager::~ChatManager() {
    // A move that had not yet kept still is not lost.
    if (frameSaveDeadline_) saveWindowFrame();
    threadsLoaded_.cancel();
    cancellables_.cancelAll();
    // At the very end of the process Qt may already be gone; the window
    // then goes with the process.
    if (QCoreApplication::instance()) delete window_.data();
}

QScreen* ChatManager::screenWithMouse() {
    QPoint pointer = QCursor::pos();
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(pointer)) return screen;
    }
    return QGuiApplication::primaryScreen();
}

std::vector<QRect> ChatManager::screenAreas() {
    std::vector<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
    return areas;
}

void ChatManager::initAfterThreadsLoaded() {
    if (chatViewModel_) return;
    platform::printLine("ChatManager initAfterThreadsLoaded");
    auto saved = savedWindowFrame();
    savedFrame_ = saved.value_or("");
    chatViewModel_ = std::make_shared<ChatViewModel>(threadManager_->getLastThread());

    QSize size = appConfig_->defaultWindowSize;
    QScreen* screen = screenWithMouse();
    QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, size.width(), size.height());
    QRect defaultFrame = defaultWindowFrame(visible, size);
    platform::printLine("ChatManager windowFrame screenVisibleFrame=" + describe(visible) +
                        " sMinY=" + std::to_string(visible.top()) + " sMaxY=" + std::to_string(visible.bottom() + 1) +
                        " windowSize=(" + std::to_string(size.width()) + ", " + std::to_string(size.height()) +
                        ") calculated point=(" + std::to_string(defaultFrame.x()) + ", " +
                        std::to_string(defaultFrame.y()) + ")");
    QRect frame = initialWindowFrame(saved, screenAreas(), visible, size);
    platform::printLine("ChatManager initial windowFrame=" + describe(frame));

    auto* window = new platform::ui::FloatingKeyWindow(nullptr, Qt::FramelessWindowHint);
    window->setWindowTitle("Quillo");
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setMinimumSize(200, 200);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    chatView_ = new ChatView(chatViewModel_, window);
    layout->addWidget(chatView_);
    window->setGeometry(frame);
    window_ = window;
    auto* events = new WindowEvents(*this, window);
    window->installEventFilter(events);
    qApp->installEventFilter(events);

    // A toggle that came before the window existed found it hidden: it shows.
    if (showWhenBuilt_) {
        platform::printLine("ChatManager toggleApp window built - showing app");
        showApp(true);
    } else if (Preferences::didCompleteWelcomeOnboardingStep()) {
        showApp(false);
    }
}

void ChatManager::hotkeyDown(platform::TimePoint pressedAt) {
    platform::printLine("ChatManager hotkeyDown");
    // The key's own times, not when the main thread got to them: a block
    // between the two must not make a quick press count as a hold.
    hotkeyDownTime_ = pressedAt;
    // What the user saw when pressing decides: a window that came up by
    // itself meanwhile (at start) is not hidden by the release.
    wasInFrontAtPress_ = isInFront();
}

void ChatManager::hotkeyUp(platform::TimePoint releasedAt) {
    platform::printLine("ChatManager hotkeyUp");
    if (hotkeyDownTime_ && releasedAt - *hotkeyDownTime_ < hotkeyToggleThreshold) {
        toggle(wasInFrontAtPress_);
    } else {
        platform::printLine("ChatManager hotkeyUp not fast enough");
    }
    hotkeyDownTime_.reset();
}

bool ChatManager::isInFront() const { return platform::ui::Application::shared().isActive() && isWindowOnScreen(); }

void ChatManager::toggleApp() { toggle(isInFront()); }

void ChatManager::toggle(bool inFront) {
    platform::printLine("ChatManager toggleApp");
    if (!window_) {
        platform::printLine("ChatManager toggleApp before the window is built - shown once it is");
        showWhenBuilt_ = true;
        return;
    }
    if (inFront) {
        platform::printLine("ChatManager toggleApp window isVisible=true - hiding app");
        window_->hide();
        platform::ui::Application::shared().didHide();
    } else {
        platform::printLine("ChatManager toggleApp window isVisible=false - showing app");
        showApp(true);
    }
}

void ChatManager::showApp(bool initiatedByToggleHotkey) {
    if (!window_) return;
    auto& workspace = platform::workspace::Workspace::shared();
    auto previous = workspace.frontmostApplication();
    eventPublisher_->appWillBecomeActive.send(EventPublisher::AppSwitchContext{previous, initiatedByToggleHotkey});
    const uint64_t focusMovesBefore = workspace.frontmostChanges();
    window_->show();
    platform::ui::Application::shared().activate(window_);
    // Some window managers hand focus over only after the window is mapped.
    // Once the focus has moved (to this window, or on to another the user
    // went to meanwhile), asking again, late on a loaded desktop, would
    // take it back from where the user is.
    QPointer<platform::ui::FloatingKeyWindow> window = window_;
    platform::MainQueue::asyncAfter(std::chrono::milliseconds(100), [window, focusMovesBefore] {
        if (!window || !window->isVisible()) return;
        if (platform::workspace::Workspace::shared().frontmostChanges() != focusMovesBefore) return;
        platform::ui::Application::shared().activate(window);
    });
}

// Qt calls a window visible from its show() on, whether or not the display
// ever mapped it (a show at start-up can be lost); only an exposed window is
// in front of the user.
bool ChatManager::isWindowOnScreen() const {
    if (!window_ || !window_->isVisible()) return false;
    QWindow* handle = window_->windowHandle();
    return handle && handle->isExposed();
}

void ChatManager::hide() {
    if (window_) window_->hide();
}

void ChatManager::windowFrameChanged() {
    // A drag moves the window at every pointer step: the file is written
    // once, when it keeps still.
    const bool waiting = frameSaveDeadline_.has_value();
    frameSaveDeadline_ = platform::Clock::current().now() + frameSaveDelay;
    if (!waiting) saveWhenStill(frameSaveDelay);
}

void ChatManager::saveWhenStill(platform::Duration delay) {
    std::weak_ptr<bool> alive = alive_;
    platform::MainQueue::asyncAfter(delay, [this, alive] {
        if (!alive.lock() || !frameSaveDeadline_) return;
        const auto now = platform::Clock::current().now();
        if (now < *frameSaveDeadline_) return saveWhenStill(*frameSaveDeadline_ - now);
        frameSaveDeadline_.reset();
        frameChangeEnded();
    });
}

void ChatManager::frameChangeEnded() {
    if (!window_) return;
    // However it was moved (the window manager's own moves included), the
    // top edge ends on a screen.
    const QRect frame = window_->geometry();
    const auto areas = screenAreas();
    if (!areas.empty() && !screenOfTitleArea(frame, areas)) {
        QScreen* screen = QGuiApplication::screenAt(frame.center());
        const QRect area = screen ? screen->availableGeometry() : areas.front();
        if (frame.top() < area.top()) window_->move(frame.left(), area.top());
    }
    saveWindowFrame();
}

void ChatManager::saveWindowFrame() {
    if (!window_) return;
    frameSaveDeadline_.reset();
    const std::string frame = formatWindowFrame(window_->geometry());
    if (frame == savedFrame_) return;
    savedFrame_ = frame;
    // The defaults file is written under a lock other programs may hold and
    // flushed to the disk: never on the main thread. In order, and every
    // write asked for is done before the program ends.
    static platform::SerialQueue writer("chat window frame");
    writer.async([frame] { platform::UserDefaults::standard().set(windowFrameKey, frame); });
}

std::optional<std::string> ChatManager::savedWindowFrame() const {
    auto text = platform::UserDefaults::standard().stringForKey(windowFrameKey);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

void ChatManager::windowDidResignKey() {
    if (chatViewModel_) chatViewModel_->chatWindowDidResignKey.send();
}

}  // namespace quillo
