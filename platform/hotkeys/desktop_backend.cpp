#include "platform/hotkeys/desktop_backend.hpp"

#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>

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
class ApplicationKeyFilter final : public QObject {
public:
    explicit ApplicationKeyFilter(std::weak_ptr<DesktopKeyBackend> backend) : backend_(std::move(backend)) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::weak_ptr<DesktopKeyBackend> backend_;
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
    if (event->type() != QEvent::KeyPress || !watched->isWindowType()) return false;
    auto backend = backend_.lock();
    if (!backend) return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    auto code = keyCodeForQtKey(keyEvent->key());
    if (!code) return false;
    Qt::KeyboardModifiers mods = keyEvent->modifiers();
    HeldModifiers held{mods.testFlag(Qt::ShiftModifier), mods.testFlag(Qt::ControlModifier),
                       mods.testFlag(Qt::AltModifier), mods.testFlag(Qt::MetaModifier)};
    return backend->deliverApplicationKey(
        {*code, modifierFlags(held, ModifierRole::inWindows), keyEvent->isAutoRepeat()});
}

}  // namespace

std::shared_ptr<KeyBackend> makeDesktopKeyBackend() {
    auto backend = std::make_shared<DesktopKeyBackend>();
    backend->start();
    return backend;
}

}  // namespace platform::hotkeys
