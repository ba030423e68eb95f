#pragma once
// A simulated Xcode for tests: an application with Xcode's bundle identifier
// that launches, activates and quits through the workspace and publishes the
// parts of Xcode's user interface the application reads: a window with its
// document, a file navigator, a source editor in a scroll view, and a menu bar
// whose "Editor" menu may hold the extension's submenu and commands.
//
// Edits post the notifications in the order Xcode posts them (for a
// keystroke, "AXSelectedTextChanged" before "AXValueChanged"); focus changes
// post "AXFocusedUIElementChanged" for the newly focused element. Offsets
// count user-perceived characters.
//
// Call it from the test's main thread. Reads through the accessibility layer
// may come from any thread; writes and presses are answered on the caller's
// thread.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ax/ax.hpp"
#include "platform/ax/publisher.hpp"
#include "platform/hotkeys/fake_backend.hpp"
#include "platform/workspace/workspace.hpp"

namespace fakes {

class SimulatedXcode {
public:
    static constexpr const char* kBundleIdentifier = "com.apple.dt.Xcode";

    // The extension's entry in the Editor menu, as its manifest names it.
    struct ExtensionMenu {
        std::string title = "Quillo Extension";
        std::vector<std::string> commands = {"Accept Autocompletion"};
    };

    // The parts of the interface whose attributes a test may make fail.
    enum class Part { application, window, navigator, scrollView, editor, editorChild, menuBar, editorMenu, extensionMenu };

    SimulatedXcode();
    explicit SimulatedXcode(ExtensionMenu extension);
    ~SimulatedXcode();  // quits when running
    SimulatedXcode(const SimulatedXcode&) = delete;
    SimulatedXcode& operator=(const SimulatedXcode&) = delete;

    // The process. launch() publishes the interface with an empty window (no
    // document, nothing focused) and, unless withheld, the menu bar.
    void launch();
    // Before launch(): the application takes another editor's bundle
    // identifier, so that it is accepted into as that editor is (a GTK
    // editor has the prediction written over its selected text).
    void poseAs(std::string bundleIdentifier) { bundleIdentifier_ = std::move(bundleIdentifier); }
    void activate();
    void deactivate();
    void terminate();
    bool isRunning() const { return app_ != nullptr; }
    platform::workspace::RunningApplicationRef runningApplication() const { return app_; }
    pid_t pid() const;

    // Documents. openFile shows the file in the window's editor (a new editor
    // element, as Xcode makes one per file), focuses it and posts the focus
    // change. A file opened before keeps its text and selection.
    void openFile(const std::string& path, const std::string& text);
    std::optional<std::string> currentFile() const { return current_; }
    std::string text() const;
    platform::ax::Range selection() const;

    // Editing in the focused editor.
    void type(const std::string& text);
    void select(int64_t location, int64_t length = 0);
    // Restores the text before the last edit and puts the caret at the start
    // of the line where that edit began, as Xcode's undo tends to.
    void undo();
    // Replaces the whole text and the selection at once, as an extension
    // command's edit of the buffer arrives; the edit begins where the old
    // and new texts first differ.
    void replaceText(const std::string& text, platform::ax::Range selection);

    // Focus and windows.
    void focusEditor();
    void focusEditorChild();
    void focusNavigator(const std::string& selectedText = "");
    void moveWindow(platform::ax::Point to);
    void setScrollViewFrame(platform::ax::Point position, platform::ax::Size size);

    // Menus. withholdMenuBar() before launch() keeps the menu bar away until
    // showMenuBar(); the extension's submenu is absent until installed.
    void withholdMenuBar() { menuBarWithheld_ = true; }
    void showMenuBar();
    void installExtension(bool enabled = true);
    void setExtensionEnabled(bool enabled);
    void removeExtension();
    // Hosts an extension program as Xcode does: before launch(), its
    // manifest ("<program>.json") names the submenu and its items; a press of
    // a command sends the focused editor's buffer to the program (started
    // once, kept running) and writes the returned buffer back as one
    // undoable edit. A command that fails changes nothing.
    void hostExtension(const std::filesystem::path& program);
    // Results the hosted program returned so far.
    int extensionResults() const { return extensionResults_; }
    // What the hosted extension wrote on standard error (its log).
    std::string extensionErrors() const;

    // Runs on the main queue after a successful press of one of the
    // extension's commands, with the command's title.
    void setCommandHandler(std::function<void(const std::string& command)> handler);
    int commandPresses() const { return commandPresses_; }

    // The keyboard while Xcode is frontmost: a key goes through the fake key
    // backend as a press in another program, so an armed hot key takes it
    // and the system-wide monitor sees it, before the editor does, as on X.
    // A Tab that reaches Xcode is then typed into the editor; Ctrl+Z (the
    // event's flags as our windows read a held Ctrl) undoes. Answers where
    // the key ended up.
    void setKeyboard(std::shared_ptr<platform::hotkeys::FakeKeyBackend> keys) { keys_ = std::move(keys); }
    platform::hotkeys::FakeKeyBackend::Outcome pressKey(platform::hotkeys::KeyEvent event);

    // Overrides and failures of single attributes.
    void set(Part part, const std::string& attribute, platform::ax::AttributeValue value);
    void fail(Part part, const std::string& attribute, platform::ax::AXErrorCode code);
    void clearFailure(Part part, const std::string& attribute);
    // The element of a part (the application element for Part::application);
    // nullopt while the part is not shown.
    std::optional<platform::ax::Element> element(Part part) const;

private:
    struct Document {
        std::string text;
        platform::ax::Range selection;
        std::vector<std::pair<std::string, int64_t>> undo;  // text before an edit, and where the edit began
    };

    void publishInterface();
    void buildMenuBar();
    void buildExtensionMenu();
    void publishEditorState();
    void setFocus(platform::ax::PublishedElement* element);
    void edit(std::string newText, platform::ax::Range selection, int64_t editStart);
    platform::ax::AXErrorCode writeSelection(const platform::ax::AttributeValue& value);
    platform::ax::PublishedElement* published(Part part) const;
    Document& document();
    const Document& document() const;
    std::unique_ptr<platform::ax::PublishedElement> make(const std::string& role, const std::string& title = "");

    ExtensionMenu extension_;
    std::string bundleIdentifier_ = kBundleIdentifier;
    std::shared_ptr<platform::hotkeys::FakeKeyBackend> keys_;
    struct ExtensionProcess;
    std::shared_ptr<ExtensionProcess> extensionProcess_;
    std::atomic<int> extensionResults_{0};
    void runHostedCommand(const std::string& command);
    void applyHostedResult(const std::string& line);
    std::function<void(const std::string&)> commandHandler_;
    std::atomic<int> commandPresses_{0};
    bool menuBarWithheld_ = false;
    bool extensionInstalled_ = false;
    bool extensionEnabled_ = false;
    platform::ax::Point scrollPosition_{100, 50};
    platform::ax::Size scrollSize_{800, 600};

    platform::workspace::RunningApplicationRef app_;
    std::map<std::string, Document> documents_;
    std::optional<std::string> current_;

    std::unique_ptr<platform::ax::PublishedApplication> ui_;
    std::unique_ptr<platform::ax::PublishedElement> window_, navigator_, scrollView_, editor_, editorChild_;
    std::unique_ptr<platform::ax::PublishedElement> menuBar_, editorMenuItem_, editorMenu_;
    std::vector<std::unique_ptr<platform::ax::PublishedElement>> otherMenuItems_;
    std::unique_ptr<platform::ax::PublishedElement> extensionItem_, extensionMenu_;
    std::vector<std::unique_ptr<platform::ax::PublishedElement>> commandItems_;
};

}  // namespace fakes
