#pragma once
// platform/ui: the Qt glue: the main queue on Qt's loop, the application and
// its activation, panels, the status item, appearance and symbols.
//
// The running application as the rest of the system sees it: a delegate told
// of launching, activation, hiding and reopening; an activation policy
// (regular: listed among the desktop's windows; accessory: only the status
// item, no taskbar entry); activation and termination.
//
// Quillo is itself a running application of platform/workspace: when it
// becomes active or resigns, the workspace posts that like for any other
// application, so whoever follows the frontmost application (the editor
// tracker) sees the editor resign when a Quillo window comes forward.
//
//     QApplication qt(argc, argv);
//     platform::ui::driveMainQueueFromQt();
//     auto delegate = std::make_shared<MyDelegate>();
//     platform::ui::Application::shared().setDelegate(delegate);
//     platform::ui::Application::shared().finishLaunching("com.example.app");
//     return qt.exec();
#include <memory>
#include <optional>
#include <string>

#include "platform/core/reactive.hpp"
#include "platform/workspace/workspace.hpp"

class QWidget;

namespace platform::ui {

enum class ActivationPolicy { regular, accessory };

// Every callback runs on the main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationDidBecomeActive() {}
    virtual void applicationDidResignActive() {}
    virtual void applicationDidHide() {}
    // Another launch of the program asked for this one; the result says
    // whether the application should do its standard reopening (none here).
    virtual bool applicationShouldHandleReopen(bool /*hasVisibleWindows*/) { return true; }
    virtual bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    virtual void applicationWillTerminate() {}
};

class Application {
public:
    // Main thread, after the QApplication exists.
    static Application& shared();

    // Held weakly: the owner keeps the delegate alive.
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);

    // Joins the workspace as a running application with the bundle
    // identifier, tells the delegate that launching has finished, and from
    // then on follows Qt's application state. Call once.
    void finishLaunching(const std::string& bundleIdentifier);
    // This program in the workspace; empty before finishLaunching().
    const workspace::RunningApplicationRef& runningApplication() const { return self_; }

    // Only ordinary windows (the Home window) are listed in the taskbar;
    // panels are tool windows and never are. So the application is regular
    // while such a window is open and accessory, with no taskbar entry,
    // otherwise; the owner of that window sets the policy to match.
    ActivationPolicy activationPolicy() const { return policy_; }
    void setActivationPolicy(ActivationPolicy policy) { policy_ = policy; }

    bool isActive() const { return active_; }
    // Brings the window (or, without one, the application's active window)
    // forward with keyboard focus.
    void activate(QWidget* window = nullptr);

    // Another launch asked for this one (the single-instance socket).
    void reopen();
    // Tells the delegate, leaves the workspace and ends Qt's loop.
    void terminate();

    // The state changes the application goes through; tests drive them
    // where no window system reports them.
    void setActive(bool active);
    void didHide();

private:
    Application();
    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_.lock(); }

    std::weak_ptr<ApplicationDelegate> delegate_;
    workspace::RunningApplicationRef self_;
    ActivationPolicy policy_ = ActivationPolicy::accessory;
    bool active_ = false;
    bool launched_ = false;
    class Watcher;
    Watcher* watcher_ = nullptr;
};

}  // namespace platform::ui
