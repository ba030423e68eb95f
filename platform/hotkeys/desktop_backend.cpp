#include "platform/hotkeys/desktop_backend.hpp"

#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>

#include <deque>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/hotkeys/hot_keys.hpp"
#include "platform/hotkeys/x11_keys.hpp"

namespace platform::hotkeys {

namespace {

const Logger& log() {
    static const Logger logger("com.tollwick.vrex.platform", "hotkeys");
    return logger;
}

class DesktopKeyBackend;

// Sees each key press of our windows once, at the window, before any widget.
//
// A press is taken when Qt first asks the window whether it overrides a
// shortcut, as the key is read from the X server: the key press itself may
// come much later, since the accessibility bridge, while any program listens
// on the accessibility bus, holds every press for the bus's answer and posts
// it again behind the work queued meanwhile. The press that follows is then
// only let through or dropped as the monitors decided.
class ApplicationKeyFilter final : public QObject {
public:
    explicit ApplicationKeyFilter(std::weak_ptr<DesktopKeyBackend> backend) : backend_(std::move(backend)) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Decided {
        KeyEvent event;
        bool taken;
    };
    static constexpr size_t kDecidedKept = 16;
    std::weak_ptr<DesktopKeyBackend> backend_;
    // Presses the monitors saw when Qt asked, oldest first, until they come.
    std::deque<Decided> decided_;
};

class DesktopKeyBackend final : public KeyBackend, public std::enable_shared_from_this<DesktopKeyBackend> {
public:
    void start() {
        std::weak_ptr<DesktopKeyBackend> weak = weak_from_this();
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        // Our windows on another platform (Wayland, offscreen) are not on
        // an X server, whatever $DISPLAY says.
        if (app && QGuiApplication::platformName() != "xcb") {
            log().error("Hot keys are unavailable: the application does not run on X11");
        } else {
            connectX11(weak);
        }
        if (app) {
            filter_ = new ApplicationKeyFilter(weak);
            filter_->setParent(app);
            app->installEventFilter(filter_);
        }
    }

private:
    void connectX11(const std::weak_ptr<DesktopKeyBackend>& weak) {
        x11_ = X11Keys::connect({
            .hotKey =
                [weak](KeyCombination combination, bool down, TimePoint at) {
                    MainQueue::async([weak, combination, down, at] {
                        if (auto self = weak.lock()) {
                            if (down) {
                                self->hotKeyDown(combination, at);
                            } else {
                                self->hotKeyUp(combination, at);
                            }
                        }
                    });
                },
            .keyDown =
                [weak](const KeyEvent& event) {
                    MainQueue::async([weak, event] {
                        // Keys of our own windows reach the in-application monitors instead.
                        if (auto self = weak.lock(); self && !self->isApplicationActive()) {
                            self->otherApplicationKeyDown(event);
                        }
                    });
                },
        });
        if (!x11_) log().error("Hot keys are unavailable: no X11 display answers");
    }

public:
    ~DesktopKeyBackend() override {
        if (filter_) filter_->deleteLater();
    }

    bool isApplicationActive() const override {
        // The state alone can stay active after our last focused window went.
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::focusWindow() &&
               QGuiApplication::applicationState() == Qt::ApplicationActive;
    }

    bool deliverApplicationKey(const KeyEvent& event) { return applicationKeyDown(event); }

protected:
    bool grab(const KeyCombination& combination) override {
        if (!x11_) return false;
        if (x11_->grab(combination)) return true;
        log().error("Hot key (key %u, modifiers 0x%x) is held by another program; it stays unavailable",
                    unsigned(combination.keyCode), static_cast<unsigned long>(combination.modifiers));
        return false;
    }

    void ungrab(const KeyCombination& combination) override {
        if (x11_) x11_->ungrab(combination);
    }

private:
    std::unique_ptr<X11Keys> x11_;
    QPointer<ApplicationKeyFilter> filter_;
};

bool ApplicationKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    const bool asked = event->type() == QEvent::ShortcutOverride;
    if ((event->type() != QEvent::KeyPress && !asked) || !watched->isWindowType()) return false;
    auto backend = backend_.lock();
    if (!backend) return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    auto code = keyCodeForQtKey(keyEvent->key());
    if (!code) return false;
    Qt::KeyboardModifiers mods = keyEvent->modifiers();
    HeldModifiers held{mods.testFlag(Qt::ShiftModifier), mods.testFlag(Qt::ControlModifier),
                       mods.testFlag(Qt::AltModifier), mods.testFlag(Qt::MetaModifier)};
    const KeyEvent key{*code, modifierFlags(held, ModifierRole::inWindows), keyEvent->isAutoRepeat()};
    const auto same = [&key](const Decided& decided) {
        return decided.event.keyCode == key.keyCode && decided.event.modifierFlags == key.modifierFlags;
    };
    if (asked) {
        // A press a listener on the bus kept for itself never comes.
        if (decided_.size() >= kDecidedKept) decided_.pop_front();
        decided_.push_back({key, backend->deliverApplicationKey(key)});
        // The window wants the key as a key press: no shortcut of Qt's runs.
        if (decided_.back().taken) event->accept();
        return decided_.back().taken;
    }
    // Decisions for presses that never came are dropped on the way.
    while (!decided_.empty() && !same(decided_.front())) decided_.pop_front();
    if (!decided_.empty()) {
        const bool taken = decided_.front().taken;
        decided_.pop_front();
        return taken;
    }
    return backend->deliverApplicationKey(key);
}

}  // namespace

std::shared_ptr<KeyBackend> makeDesktopKeyBackend() {
    auto backend = std::make_shared<DesktopKeyBackend>();
    backend->start();
    return backend;
}

}  // namespace platform::hotkeys
