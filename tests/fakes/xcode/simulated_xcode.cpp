#include "tests/fakes/xcode/simulated_xcode.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "platform/core/json.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "platform/process/process.hpp"
#include "platform/xcodekit/extension_manifest.hpp"
#include "platform/xcodekit/wire_format.hpp"

namespace fakes {

using platform::ax::AttributeValue;
using platform::ax::AXErrorCode;
using platform::ax::AXValue;
using platform::ax::Element;
using platform::ax::PublishedElement;
using platform::ax::Range;
using platform::workspace::Workspace;
namespace text = platform::text;

namespace {

// "file://" and the path with everything but unreserved characters and "/"
// percent-encoded, as Xcode writes a window's document.
std::string documentURL(const std::string& path) {
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            char encoded[4];
            std::snprintf(encoded, sizeof encoded, "%%%02X", c);
            url += encoded;
        }
    }
    return url;
}

bool isNewline(std::string_view character) {
    return character == "\n" || character == "\r" || character == "\r\n" || character == "\v" ||
           character == "\f" || character == "\xC2\x85" || character == "\xE2\x80\xA8" || character == "\xE2\x80\xA9";
}

int64_t characterCount(const std::string& s) { return static_cast<int64_t>(text::graphemeCount(s)); }

// The byte offset of a character offset, clamped to the text.
size_t byteOffset(const std::string& s, int64_t characters) {
    if (characters <= 0) return 0;
    return text::byteOffsetOfGrapheme(s, static_cast<size_t>(characters)).value_or(s.size());
}

int64_t lineStart(const std::string& s, int64_t offset) {
    auto bounds = text::graphemeBoundaries(s);
    int64_t i = std::min<int64_t>(offset, static_cast<int64_t>(bounds.size()) - 1);
    while (i > 0) {
        std::string_view previous(s.data() + bounds[i - 1], bounds[i] - bounds[i - 1]);
        if (isNewline(previous)) break;
        --i;
    }
    return std::max<int64_t>(i, 0);
}

// Line and column of a character offset, and back; columns count characters.
platform::xcodekit::SourceTextPosition positionOf(const std::string& s, int64_t offset) {
    auto bounds = text::graphemeBoundaries(s);
    platform::xcodekit::SourceTextPosition position;
    for (int64_t i = 0; i < offset && i + 1 < static_cast<int64_t>(bounds.size()); ++i) {
        if (isNewline(std::string_view(s).substr(bounds[i], bounds[i + 1] - bounds[i]))) {
            ++position.line;
            position.column = 0;
        } else {
            ++position.column;
        }
    }
    return position;
}

int64_t offsetOf(const std::string& s, platform::xcodekit::SourceTextPosition position) {
    auto bounds = text::graphemeBoundaries(s);
    int64_t line = 0, column = 0;
    for (int64_t i = 0; i + 1 < static_cast<int64_t>(bounds.size()); ++i) {
        if (line == position.line && column == position.column) return i;
        if (isNewline(std::string_view(s).substr(bounds[i], bounds[i + 1] - bounds[i]))) {
            if (line == position.line) return i;
            ++line;
            column = 0;
        } else if (line == position.line) {
            ++column;
        }
    }
    return static_cast<int64_t>(bounds.size()) - 1;
}

}  // namespace

struct SimulatedXcode::ExtensionProcess {
    std::filesystem::path program;
    platform::xcodekit::ExtensionManifest manifest;
    platform::Process process;
    std::mutex mutex;
    std::string output;
    std::string errors;
};

SimulatedXcode::SimulatedXcode() : SimulatedXcode(ExtensionMenu{}) {}

SimulatedXcode::SimulatedXcode(ExtensionMenu extension) : extension_(std::move(extension)) {}

SimulatedXcode::~SimulatedXcode() {
    if (isRunning()) terminate();
    if (extensionProcess_ && extensionProcess_->process.isRunning()) extensionProcess_->process.kill();
}

void SimulatedXcode::hostExtension(const std::filesystem::path& program) {
    auto hosted = std::make_shared<ExtensionProcess>();
    hosted->program = program;
    hosted->manifest =
        platform::xcodekit::ExtensionManifest::load(platform::xcodekit::ExtensionManifest::pathBeside(program));
    extension_.title = hosted->manifest.displayName;
    extension_.commands.clear();
    for (const auto& command : hosted->manifest.commands) extension_.commands.push_back(command.name);
    extensionProcess_ = hosted;
    setCommandHandler([this](const std::string& command) { runHostedCommand(command); });
}

std::string SimulatedXcode::extensionErrors() const {
    auto hosted = extensionProcess_;
    if (!hosted) return {};
    std::lock_guard lock(hosted->mutex);
    return hosted->errors;
}

void SimulatedXcode::runHostedCommand(const std::string& name) {
    auto hosted = extensionProcess_;
    if (!hosted || !current_) return;
    const platform::xcodekit::CommandDefinition* definition = nullptr;
    for (const auto& command : hosted->manifest.commands) {
        if (command.name == name) definition = &command;
    }
    if (!definition) return;
    if (!hosted->process.isRunning()) {
        hosted->process.setExecutable(hosted->program.string());
        hosted->process.setStandardInput(platform::Process::Stream::pipe);
        hosted->process.setStandardOutput(platform::Process::Stream::pipe);
        hosted->process.setStandardError(platform::Process::Stream::pipe);
        std::weak_ptr<ExtensionProcess> weak = hosted;
        hosted->process.setStandardErrorHandler([weak](std::string_view chunk) {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->mutex);
                self->errors.append(chunk);
            }
        });
        hosted->process.setStandardOutputHandler([this, weak](std::string_view chunk) {
            auto self = weak.lock();
            if (!self) return;
            std::vector<std::string> lines;
            {
                std::lock_guard lock(self->mutex);
                self->output += chunk;
                for (auto end = self->output.find('\n'); end != std::string::npos; end = self->output.find('\n')) {
                    lines.push_back(self->output.substr(0, end));
                    self->output.erase(0, end + 1);
                }
            }
            for (auto& line : lines) {
                platform::MainQueue::async([this, weak, line] {
                    if (weak.lock()) applyHostedResult(line);
                });
            }
        });
        hosted->process.launch();
    }
    const Document& doc = document();
    platform::xcodekit::SourceEditorCommandInvocation invocation;
    invocation.commandIdentifier = definition->identifier;
    invocation.buffer.contentUTI = current_->ends_with(".swift") ? "public.swift-source" : "public.plain-text";
    invocation.buffer.lines = platform::xcodekit::SourceTextLines({doc.text});
    invocation.buffer.selections = {{positionOf(doc.text, doc.selection.location),
                                     positionOf(doc.text, doc.selection.location + doc.selection.length)}};
    hosted->process.writeStandardInput(platform::xcodekit::encodeInvocation(invocation).dump() + "\n");
}

void SimulatedXcode::applyHostedResult(const std::string& line) {
    ++extensionResults_;
    if (!current_) return;
    auto result = platform::xcodekit::decodeResult(platform::json::parse(line));
    if (result.error) return;
    std::string newText;
    for (const auto& l : result.lines.all()) newText += l;
    Range selection{0, 0};
    if (!result.selections.empty()) {
        int64_t start = offsetOf(newText, result.selections[0].start);
        int64_t end = offsetOf(newText, result.selections[0].end);
        selection = Range{start, std::max<int64_t>(0, end - start)};
    }
    if (newText == document().text) return;
    replaceText(newText, selection);
}

pid_t SimulatedXcode::pid() const {
    if (!app_) throw std::logic_error("SimulatedXcode is not running");
    return app_->processIdentifier();
}

std::unique_ptr<PublishedElement> SimulatedXcode::make(const std::string& role, const std::string& title) {
    auto element = ui_->createElement();
    element->set("AXRole", role);
    if (!title.empty()) element->set("AXTitle", title);
    return element;
}

void SimulatedXcode::launch() {
    if (isRunning()) return;
    app_ = Workspace::shared().launch(bundleIdentifier_);
    ui_ = platform::ax::PublishedApplication::publish(app_->processIdentifier());
    publishInterface();
}

void SimulatedXcode::publishInterface() {
    auto& application = ui_->application();
    application.set("AXRole", std::string("AXApplication"));
    application.set("AXTitle", std::string("Xcode"));
    application.set("AXFocusedUIElement", std::monostate{});

    window_ = make("AXWindow", "Xcode");
    window_->set("AXPosition", AXValue::point({0, 0}));
    window_->set("AXSize", AXValue::size({1440, 900}));
    application.appendChild(*window_);
    application.set("AXWindows", std::vector<Element>{window_->element()});
    application.set("AXFocusedWindow", window_->element());
    application.set("AXMainWindow", window_->element());

    navigator_ = make("AXOutline");
    navigator_->set("AXDescription", std::string("Project navigator"));
    navigator_->set("AXSelectedText", std::string());
    window_->appendChild(*navigator_);

    scrollView_ = make("AXScrollArea");
    scrollView_->set("AXDescription", std::string("Editor scroll area"));
    window_->appendChild(*scrollView_);
    setScrollViewFrame(scrollPosition_, scrollSize_);

    if (!menuBarWithheld_) buildMenuBar();
}

void SimulatedXcode::buildMenuBar() {
    menuBar_ = make("AXMenuBar");
    for (const char* title : {"Apple", "Xcode", "File", "Edit", "View", "Find", "Navigate"}) {
        otherMenuItems_.push_back(make("AXMenuBarItem", title));
        menuBar_->appendChild(*otherMenuItems_.back());
    }
    editorMenuItem_ = make("AXMenuBarItem", "Editor");
    editorMenuItem_->set("AXEnabled", true);
    menuBar_->appendChild(*editorMenuItem_);
    for (const char* title : {"Product", "Debug", "Window", "Help"}) {
        otherMenuItems_.push_back(make("AXMenuBarItem", title));
        menuBar_->appendChild(*otherMenuItems_.back());
    }
    editorMenu_ = make("AXMenu");
    editorMenuItem_->appendChild(*editorMenu_);
    otherMenuItems_.push_back(make("AXMenuItem", "Show Completions"));
    editorMenu_->appendChild(*otherMenuItems_.back());
    if (extensionInstalled_) buildExtensionMenu();

    ui_->application().appendChild(*menuBar_);
    ui_->application().set("AXMenuBar", menuBar_->element());
}

void SimulatedXcode::buildExtensionMenu() {
    extensionItem_ = make("AXMenuItem", extension_.title);
    extensionItem_->set("AXEnabled", extensionEnabled_);
    extensionMenu_ = make("AXMenu");
    extensionItem_->appendChild(*extensionMenu_);
    for (const auto& command : extension_.commands) {
        auto item = make("AXMenuItem", command);
        item->set("AXEnabled", extensionEnabled_);
        item->onAction("AXPress", [this, command] {
            if (!extensionEnabled_) return AXErrorCode::cannotComplete;
            ++commandPresses_;
            platform::MainQueue::async([this, command] {
                if (commandHandler_) commandHandler_(command);
            });
            return AXErrorCode::success;
        });
        extensionMenu_->appendChild(*item);
        commandItems_.push_back(std::move(item));
    }
    editorMenu_->appendChild(*extensionItem_);
}

void SimulatedXcode::activate() {
    if (!isRunning()) return;
    Workspace::shared().activate(app_);
    ui_->application().post("AXApplicationActivated");
}

void SimulatedXcode::deactivate() {
    if (!isRunning()) return;
    Workspace::shared().deactivate(app_);
    ui_->application().post("AXApplicationDeactivated");
}

void SimulatedXcode::terminate() {
    if (!isRunning()) return;
    commandItems_.clear();
    extensionMenu_.reset();
    extensionItem_.reset();
    otherMenuItems_.clear();
    editorMenu_.reset();
    editorMenuItem_.reset();
    menuBar_.reset();
    editorChild_.reset();
    editor_.reset();
    scrollView_.reset();
    navigator_.reset();
    window_.reset();
    ui_.reset();
    documents_.clear();
    current_.reset();
    Workspace::shared().terminate(app_);
    app_.reset();
}

SimulatedXcode::Document& SimulatedXcode::document() {
    if (!current_) throw std::logic_error("SimulatedXcode has no open file");
    return documents_.at(*current_);
}

const SimulatedXcode::Document& SimulatedXcode::document() const {
    if (!current_) throw std::logic_error("SimulatedXcode has no open file");
    return documents_.at(*current_);
}

std::string SimulatedXcode::text() const { return document().text; }

Range SimulatedXcode::selection() const { return document().selection; }

void SimulatedXcode::openFile(const std::string& path, const std::string& contents) {
    if (!isRunning()) throw std::logic_error("SimulatedXcode is not running");
    if (!documents_.contains(path)) documents_[path] = Document{contents, Range{0, 0}, {}};
    current_ = path;
    window_->set("AXDocument", documentURL(path));
    window_->set("AXTitle", path.substr(path.find_last_of('/') + 1));

    if (editor_) scrollView_->removeChild(*editor_);
    editorChild_.reset();
    editor_ = make("AXTextArea");
    editor_->set("AXDescription", std::string("Source Editor"));
    editor_->set("AXPosition", AXValue::point(scrollPosition_));
    editor_->set("AXSize", AXValue::size(scrollSize_));
    editor_->onWrite("AXSelectedTextRange", [this](const AttributeValue& v) { return writeSelection(v); });
    editor_->onWrite("AXSelectedText", [this](const AttributeValue& v) {
        const auto* typed = std::get_if<std::string>(&v);
        if (!typed) return AXErrorCode::illegalArgument;
        type(*typed);
        return AXErrorCode::success;
    });
    scrollView_->appendChild(*editor_);
    editorChild_ = make("AXStaticText");
    editorChild_->set("AXDescription", std::string("Line annotation"));
    editor_->appendChild(*editorChild_);
    publishEditorState();
    setFocus(editor_.get());
}

void SimulatedXcode::publishEditorState() {
    const Document& doc = document();
    editor_->set("AXValue", doc.text);
    editor_->set("AXSelectedTextRange", AXValue::range(doc.selection));
    editor_->set("AXSelectedText", std::string(text::graphemeSlice(doc.text, static_cast<size_t>(doc.selection.location),
                                                                   static_cast<size_t>(doc.selection.length))));
}

void SimulatedXcode::setFocus(PublishedElement* element) {
    if (element) {
        ui_->application().set("AXFocusedUIElement", element->element());
        element->post("AXFocusedUIElementChanged");
    } else {
        ui_->application().set("AXFocusedUIElement", std::monostate{});
    }
}

void SimulatedXcode::edit(std::string newText, Range selection, int64_t editStart) {
    Document& doc = document();
    doc.undo.emplace_back(doc.text, editStart);
    doc.text = std::move(newText);
    doc.selection = selection;
    publishEditorState();
    editor_->post("AXSelectedTextChanged");
    editor_->post("AXValueChanged");
}

void SimulatedXcode::type(const std::string& typed) {
    const Document& doc = document();
    size_t from = byteOffset(doc.text, doc.selection.location);
    size_t to = byteOffset(doc.text, doc.selection.location + doc.selection.length);
    std::string next = doc.text.substr(0, from) + typed + doc.text.substr(to);
    auto caret = static_cast<int64_t>(text::graphemeIndexOfByte(next, from + typed.size()));
    edit(std::move(next), Range{caret, 0}, doc.selection.location);
}

void SimulatedXcode::replaceText(const std::string& newText, Range selection) {
    const std::string& old = document().text;
    auto oldBounds = text::graphemeBoundaries(old);
    auto newBounds = text::graphemeBoundaries(newText);
    int64_t same = 0;
    while (same + 1 < static_cast<int64_t>(std::min(oldBounds.size(), newBounds.size())) &&
           oldBounds[same + 1] == newBounds[same + 1] &&
           old.compare(oldBounds[same], oldBounds[same + 1] - oldBounds[same], newText, newBounds[same],
                       newBounds[same + 1] - newBounds[same]) == 0) {
        ++same;
    }
    edit(newText, selection, same);
}

void SimulatedXcode::undo() {
    Document& doc = document();
    if (doc.undo.empty()) return;
    auto [previous, editStart] = std::move(doc.undo.back());
    doc.undo.pop_back();
    doc.text = std::move(previous);
    doc.selection = Range{lineStart(doc.text, editStart), 0};
    publishEditorState();
    editor_->post("AXSelectedTextChanged");
    editor_->post("AXValueChanged");
}

void SimulatedXcode::select(int64_t location, int64_t length) {
    Document& doc = document();
    int64_t count = characterCount(doc.text);
    location = std::clamp<int64_t>(location, 0, count);
    doc.selection = Range{location, std::clamp<int64_t>(length, 0, count - location)};
    publishEditorState();
    editor_->post("AXSelectedTextChanged");
}

AXErrorCode SimulatedXcode::writeSelection(const AttributeValue& value) {
    const auto* packed = std::get_if<AXValue>(&value);
    auto range = packed ? packed->asRange() : std::nullopt;
    if (!range || !current_) return AXErrorCode::illegalArgument;
    int64_t count = characterCount(document().text);
    if (range->location < 0 || range->length < 0 || range->location + range->length > count) {
        return AXErrorCode::illegalArgument;
    }
    select(range->location, range->length);
    return AXErrorCode::success;
}

platform::hotkeys::FakeKeyBackend::Outcome SimulatedXcode::pressKey(platform::hotkeys::KeyEvent event) {
    namespace key = platform::hotkeys::key;
    namespace modifier = platform::hotkeys::modifier;
    if (!keys_) throw std::logic_error("SimulatedXcode has no keyboard");
    // As on X: the system-wide monitor observes the key first, then a key
    // no hot key takes reaches the editor.
    const bool grabbed = keys_->isGrabbed({event.keyCode, event.modifierFlags});
    auto outcome = keys_->press(event, platform::hotkeys::FakeKeyBackend::Target::otherApplication);
    keys_->release(event);
    if (current_ && !grabbed) {
        const auto modifiers = event.modifierFlags & modifier::deviceIndependentMask &
                               ~(modifier::capsLock | modifier::numericPad | modifier::function);
        platform::hotkeys::HeldModifiers control;
        control.control = true;
        if (event.keyCode == key::tab && modifiers == 0) type("\t");
        if (event.keyCode == key::z &&
            modifiers == platform::hotkeys::modifierFlags(control, platform::hotkeys::ModifierRole::inWindows)) {
            undo();
        }
    }
    return outcome;
}

void SimulatedXcode::focusEditor() { setFocus(editor_.get()); }

void SimulatedXcode::focusEditorChild() { setFocus(editorChild_.get()); }

void SimulatedXcode::focusNavigator(const std::string& selectedText) {
    navigator_->set("AXSelectedText", selectedText);
    setFocus(navigator_.get());
}

void SimulatedXcode::moveWindow(platform::ax::Point to) {
    window_->set("AXPosition", AXValue::point(to));
    window_->post("AXWindowMoved");
}

void SimulatedXcode::setScrollViewFrame(platform::ax::Point position, platform::ax::Size size) {
    scrollPosition_ = position;
    scrollSize_ = size;
    if (!scrollView_) return;
    scrollView_->set("AXPosition", AXValue::point(position));
    scrollView_->set("AXSize", AXValue::size(size));
}

void SimulatedXcode::showMenuBar() {
    menuBarWithheld_ = false;
    if (isRunning() && !menuBar_) buildMenuBar();
}

void SimulatedXcode::installExtension(bool enabled) {
    extensionEnabled_ = enabled;
    if (extensionInstalled_) return setExtensionEnabled(enabled);
    extensionInstalled_ = true;
    if (editorMenu_) buildExtensionMenu();
}

void SimulatedXcode::setExtensionEnabled(bool enabled) {
    extensionEnabled_ = enabled;
    if (extensionItem_) extensionItem_->set("AXEnabled", enabled);
    for (auto& item : commandItems_) item->set("AXEnabled", enabled);
}

void SimulatedXcode::removeExtension() {
    extensionInstalled_ = false;
    if (!extensionItem_) return;
    editorMenu_->removeChild(*extensionItem_);
    commandItems_.clear();
    extensionMenu_.reset();
    extensionItem_.reset();
}

void SimulatedXcode::setCommandHandler(std::function<void(const std::string&)> handler) {
    commandHandler_ = std::move(handler);
}

PublishedElement* SimulatedXcode::published(Part part) const {
    if (!ui_) return nullptr;
    switch (part) {
        case Part::application: return &ui_->application();
        case Part::window: return window_.get();
        case Part::navigator: return navigator_.get();
        case Part::scrollView: return scrollView_.get();
        case Part::editor: return editor_.get();
        case Part::editorChild: return editorChild_.get();
        case Part::menuBar: return menuBar_.get();
        case Part::editorMenu: return editorMenuItem_.get();
        case Part::extensionMenu: return extensionItem_.get();
    }
    return nullptr;
}

void SimulatedXcode::set(Part part, const std::string& attribute, AttributeValue value) {
    if (auto* element = published(part)) element->set(attribute, std::move(value));
}

void SimulatedXcode::fail(Part part, const std::string& attribute, AXErrorCode code) {
    if (auto* element = published(part)) element->fail(attribute, code);
}

void SimulatedXcode::clearFailure(Part part, const std::string& attribute) {
    if (auto* element = published(part)) element->clearFailure(attribute);
}

std::optional<Element> SimulatedXcode::element(Part part) const {
    if (auto* element = published(part)) return element->element();
    return std::nullopt;
}

}  // namespace fakes
