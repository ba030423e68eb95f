#pragma once
// quillo/xcode: the application's view of the running editor: its element
// tree, focused editor, active file and caret fix-ups.
//
// The application's one view of the running Xcode: follows its launch,
// activation, deactivation and termination through the workspace, holds its
// application element and focused source editor, forwards their
// accessibility notifications, tracks the file of its focused window, and
// answers for the selected text, the active file and an editor snapshot.
//
// Everything runs on the main thread; the state accessors are guarded so
// that other threads (the extension-menu detector) may read them.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/reactive.hpp"
#include "platform/workspace/workspace.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/xcode/ax_element.hpp"
#include "quillo/xcode/observer_ax.hpp"
#include "shared/completion_model.hpp"
#include "shared/config.hpp"

namespace quillo {

struct EditorSnapshot {
    std::string filePath;
    std::string text;
    CursorPositionExtended cursorPosition;
    // The editor's content version it was read at (contentVersion()).
    uint64_t version = 0;
    // The editor's widget read, of its process.
    AXUIElement editor;
    // The editor's text is too long to be followed: no text, no cursor.
    bool textTooLarge = false;
};

class RunningXcodeApp {
public:
    static constexpr std::string_view xcodeBundleIdentifier = Config::BaseConstants::xcodeBundleIdentifier;
    static const std::vector<std::string> editorNotifications;
    static const std::vector<std::string> appNotifications;

    RunningXcodeApp();
    virtual ~RunningXcodeApp() = default;
    RunningXcodeApp(const RunningXcodeApp&) = delete;
    RunningXcodeApp& operator=(const RunningXcodeApp&) = delete;

    platform::workspace::RunningApplicationRef runningApp() const;
    std::optional<AXUIElement> axApp() const;
    std::optional<AXUIElement> axEditor() const;
    // Whether the last look-up found another editor than the one before it
    // (or none where there was one, or one where there was none).
    bool editorChangedAtLastLookUp() const;
    std::optional<std::filesystem::path> activeFileURL() const;
    bool isActive() const;
    bool isLaunched() const;
    // Whether the editor takes an accepted prediction through its
    // accessibility interface rather than through the extension's command.
    bool acceptsByTextInsertion() const;
    // Whether it accepts through its external tool's menu item (Kate).
    bool acceptsByExternalTool() const;
    // That menu item, as the thread that reads the editor last found it (it
    // walks the menus once, a second or two, and keeps the item while it is
    // there and enabled). Nothing when the editor shows no such item; throws
    // AXError (cannotComplete) while it has not been looked for yet.
    std::optional<AXUIElement> externalToolItem();
    // How far the editor's focus, text, selection and file have moved on:
    // what was computed at one version is out of date at another.
    uint64_t contentVersion() const;
    // False while the editor does not answer (its reads fail until it does).
    bool answers() const;

    // The simulated editor and the allowed editors of the accessibility bus.
    static bool isEditor(const platform::workspace::RunningApplication& application);

    // Every accessibility notification name from either observer.
    platform::PassthroughSubject<std::string> axNotification;
    // Sent after every look-up of the editor.
    platform::PassthroughSubject<> updatedEditor;

    virtual void observeEditor();
    virtual void observeApp();
    virtual void updateApp(const platform::workspace::RunningApplicationRef& application);
    virtual void updateEditor();
    // The editor's selection: no text when nothing is selected in the
    // editor; `unanswered` when the editor did not answer in time (a loaded
    // machine), so nothing is known yet.
    struct Selection {
        std::optional<std::string> text;
        bool unanswered = false;
    };
    virtual Selection getSelectedText();
    // Has the focused editor read afresh, for a read that must see what it
    // shows now (its own notice of a selection just made may come after a
    // key pressed at once), then calls `done` on the main queue, within
    // freshReadBound; the reads after it give what was found.
    static constexpr platform::Duration freshReadBound = std::chrono::milliseconds(250);
    virtual void readEditorAfresh(std::function<void()> done);
    virtual void updateActiveFileURL();
    // The document of the focused window (else of the first window that has
    // one), read afresh.
    virtual std::optional<std::filesystem::path> getActiveFileURL();
    virtual std::optional<EditorSnapshot> getEditorSnapshot();

private:
    void onTerminated(const platform::workspace::Notification& notification);
    void onLaunched(const platform::workspace::Notification& notification);
    void onActivated(const platform::workspace::Notification& notification);
    void onDeactivated(const platform::workspace::Notification& notification);
    std::optional<AXUIElement> findEditor(const AXUIElement& app);
    // Takes the old observer's source off the run loop, then makes and
    // registers a new one; a failure is logged and leaves the slot as it
    // found it (the old observer, or the new one partly registered).
    void replaceObserver(std::unique_ptr<ObserverAX>& slot, const platform::workspace::RunningApplication& app,
                         const AXUIElement& element, const std::vector<std::string>& notifications,
                         ObserverAX::Callback callback, std::string_view errorFormat);

    Injected<EventPublisher> _eventPublisher;
    mutable std::mutex mutex_;  // guards the state fields below
    platform::workspace::RunningApplicationRef runningApp_;
    std::optional<AXUIElement> axApp_;
    std::optional<AXUIElement> axEditor_;
    bool editorChanged_ = false;
    std::optional<std::filesystem::path> activeFileURL_;
    bool isActive_ = false;
    bool isLaunched_ = false;

    platform::AnyCancellable appTerminatedObserver_;
    platform::AnyCancellable appStartedObserver_;
    platform::AnyCancellable appActivatedObserver_;
    platform::AnyCancellable appDeactivatedObserver_;
    std::unique_ptr<ObserverAX> appObserver_;
    std::unique_ptr<ObserverAX> editorObserver_;
};

}  // namespace quillo
