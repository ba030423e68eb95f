#include "platform/ax/editor_mirror.hpp"

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"

namespace platform::ax {

namespace {

const Logger& logger() {
    static const Logger log("com.tollwick.vrex.platform", "ax");
    return log;
}

// What a prediction is computed from: a change of one of these makes it
// out of date.
bool versioned(std::string_view attribute) {
    return attribute == "AXValue" || attribute == "AXSelectedTextRange" || attribute == "AXFocusedUIElement" ||
           attribute == "AXDocument";
}

}  // namespace

AXErrorCode EditorMirror::read(uint64_t id, std::string_view attribute, AttributeValue& value, bool& refresh) const {
    std::lock_guard lock(mutex_);
    refresh = false;
    if (!joined_) return AXErrorCode::cannotComplete;
    // The focused widget is known from the focus events: a stale editor
    // keeps it.
    const bool keptWhileStale = id == 0 && attribute == "AXFocusedUIElement" && editor_;
    if (stale_ && !keptWhileStale) return AXErrorCode::cannotComplete;
    refresh = !stale_ && !followedByEvents(id, attribute);
    auto element = elements_.find(id);
    if (element == elements_.end()) return AXErrorCode::cannotComplete;
    auto entry = element->second.find(attribute);
    if (entry == element->second.end()) return AXErrorCode::cannotComplete;
    if (entry->second.code == AXErrorCode::success) value = entry->second.value;
    return entry->second.code;
}

bool EditorMirror::followedByEvents(uint64_t id, std::string_view attribute) const {
    if (id == 0) return attribute == "AXFocusedUIElement" && editor_;
    return editor_ && id == *editor_ &&
           (attribute == "AXValue" || attribute == "AXSelectedTextRange" || attribute == "AXSelectedText" ||
            attribute == "AXDescription" || attribute == "AXAncestorsDescription");
}

bool EditorMirror::reads(uint64_t id, std::string_view text) const {
    std::lock_guard lock(mutex_);
    if (!joined_ || stale_) return false;
    auto element = elements_.find(id);
    if (element == elements_.end()) return false;
    auto entry = element->second.find("AXValue");
    if (entry == element->second.end() || entry->second.code != AXErrorCode::success) return false;
    const auto* value = std::get_if<std::string>(&entry->second.value);
    return value && *value == text;
}

uint64_t EditorMirror::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

bool EditorMirror::stale() const {
    std::lock_guard lock(mutex_);
    return stale_;
}

bool EditorMirror::joined() const {
    std::lock_guard lock(mutex_);
    return joined_;
}

void EditorMirror::setJoined() {
    std::lock_guard lock(mutex_);
    joined_ = true;
}

void EditorMirror::store(uint64_t id, std::string_view attribute, AXErrorCode code, AttributeValue value) {
    std::lock_guard lock(mutex_);
    storeLocked(id, attribute, code, std::move(value));
}

void EditorMirror::storeLocked(uint64_t id, std::string_view attribute, AXErrorCode code, AttributeValue value) {
    auto& entries = elements_[id];
    auto it = entries.find(attribute);
    if (it == entries.end()) it = entries.emplace(std::string(attribute), Entry{}).first;
    const bool changed = it->second.code != code || it->second.value != value;
    it->second = Entry{code, std::move(value)};
    if (changed && versioned(attribute)) ++version_;
}

void EditorMirror::forget(uint64_t id) {
    std::lock_guard lock(mutex_);
    elements_.erase(id);
}

std::optional<uint64_t> EditorMirror::editor() const {
    std::lock_guard lock(mutex_);
    return editor_;
}

void EditorMirror::focusMoved(std::optional<uint64_t> editor, uint64_t focused, AttributeValue value,
                              std::optional<Shown> shown) {
    {
        std::lock_guard lock(mutex_);
        if (editor_ && editor_ != editor) elements_.erase(*editor_);
        editor_ = editor;
        storeLocked(0, "AXFocusedUIElement", AXErrorCode::success, std::move(value));
        if (editor && shown) storeShownLocked(*editor, std::move(*shown));
        ++version_;
    }
    post_(focused, "AXFocusedUIElementChanged");
}

// The text is moved in: a long file's text is copied once per edit, when
// it is read.
void EditorMirror::storeShownLocked(uint64_t editor, Shown&& shown) {
    auto& [text, selection] = shown;
    // A caret selects nothing: the text is not walked for it at each key.
    storeLocked(editor, "AXSelectedText", AXErrorCode::success,
                selection.length == 0 ? std::string()
                                      : std::string(text::graphemeSlice(text, static_cast<size_t>(selection.location),
                                                                        static_cast<size_t>(selection.length))));
    storeLocked(editor, "AXSelectedTextRange", AXErrorCode::success, AXValue::range(selection));
    storeLocked(editor, "AXValue", AXErrorCode::success, std::move(text));
}

void EditorMirror::editorShows(Shown shown, bool edited, const std::function<void()>& before) {
    uint64_t editor;
    bool textChanged, selectionChanged;
    {
        std::lock_guard lock(mutex_);
        if (!editor_) return;
        editor = *editor_;
        auto& entries = elements_[editor];
        auto known = [&](std::string_view attribute) -> const AttributeValue* {
            auto it = entries.find(attribute);
            return it == entries.end() || it->second.code != AXErrorCode::success ? nullptr : &it->second.value;
        };
        const AttributeValue newSelection(AXValue::range(shown.selection));
        const auto* oldText = known("AXValue");
        const auto* oldSelection = known("AXSelectedTextRange");
        // The first read after the focus came tells nothing: there was
        // nothing before it to differ from.
        const bool first = !oldText || !oldSelection;
        const auto* oldString = oldText ? std::get_if<std::string>(oldText) : nullptr;
        textChanged = first ? edited : edited || !oldString || *oldString != shown.text;
        selectionChanged = !first && *oldSelection != newSelection;
        storeShownLocked(editor, std::move(shown));
        if (edited && !first) ++version_;
    }
    if (before) before();
    if (selectionChanged) post_(editor, "AXSelectedTextChanged");
    if (textChanged) post_(editor, "AXValueChanged");
}

void EditorMirror::callStarted() {
    std::lock_guard lock(mutex_);
    if (!waitingSince_) waitingSince_ = Clock::current().now();
    if (std::exchange(watching_, true)) return;
    std::weak_ptr<EditorMirror> weak = weak_from_this();
    MainQueue::asyncAfter(kSilence, [weak] {
        if (auto self = weak.lock()) self->lookForSilence();
    });
}

bool EditorMirror::callAnswered() {
    std::lock_guard lock(mutex_);
    waitingSince_.reset();
    if (!stale_) return false;
    stale_ = false;
    logger().info("Editor pid=%d answers again", static_cast<int>(pid_));
    return true;
}

void EditorMirror::callUnanswered() {
    {
        std::lock_guard lock(mutex_);
        waitingSince_.reset();
        if (stale_) return;
        stale_ = true;
    }
    becomeStale();
}

// On the main queue, kSilence after a call began: an editor still silent
// is stale; otherwise the look comes again when the call waiting now has
// waited that long.
void EditorMirror::lookForSilence() {
    {
        std::lock_guard lock(mutex_);
        if (!waitingSince_) {
            watching_ = false;
            return;
        }
        const Duration silent = Clock::current().now() - *waitingSince_;
        if (silent < kSilence) {
            std::weak_ptr<EditorMirror> weak = weak_from_this();
            MainQueue::asyncAfter(kSilence - silent, [weak] {
                if (auto self = weak.lock()) self->lookForSilence();
            });
            return;
        }
        watching_ = false;
        if (stale_) return;
        stale_ = true;
    }
    becomeStale();
}

void EditorMirror::becomeStale() {
    logger().error("Editor pid=%d has answered nothing for %d ms: stale until it answers", static_cast<int>(pid_),
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kSilence).count()));
    post_(0, "AXApplicationHidden");
}

}  // namespace platform::ax
