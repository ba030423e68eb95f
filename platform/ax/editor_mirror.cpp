#include "platform/ax/editor_mirror.hpp"

#include <algorithm>
#include <iterator>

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
    std::shared_ptr<const AttributeValue> known;
    AXErrorCode code;
    {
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
        code = entry->second.code;
        known = entry->second.value;
    }
    if (code == AXErrorCode::success && known) value = *known;
    return code;
}

bool EditorMirror::followedByEvents(uint64_t id, std::string_view attribute) const {
    if (id == 0) return attribute == "AXFocusedUIElement" && editor_;
    return editor_ && id == *editor_ &&
           (attribute == "AXValue" || attribute == "AXSelectedTextRange" || attribute == "AXSelectedText" ||
            attribute == "AXDescription" || attribute == "AXAncestorsDescription");
}

bool EditorMirror::reads(uint64_t id, std::string_view text) const {
    std::shared_ptr<const AttributeValue> known;
    {
        std::lock_guard lock(mutex_);
        if (!joined_ || stale_) return false;
        auto element = elements_.find(id);
        if (element == elements_.end()) return false;
        auto entry = element->second.find("AXValue");
        if (entry == element->second.end() || entry->second.code != AXErrorCode::success) return false;
        known = entry->second.value;
    }
    const auto* value = known ? std::get_if<std::string>(known.get()) : nullptr;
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

std::optional<EditorMirror::Entry> EditorMirror::entry(uint64_t id, std::string_view attribute) const {
    std::lock_guard lock(mutex_);
    auto element = elements_.find(id);
    if (element == elements_.end()) return std::nullopt;
    auto it = element->second.find(attribute);
    if (it == element->second.end()) return std::nullopt;
    return it->second;
}

bool EditorMirror::known(uint64_t id, std::string_view attribute) const {
    auto found = entry(id, attribute);
    return found && found->code == AXErrorCode::success;
}

// Only the bus thread writes: what is known cannot change between this
// comparison and the store.
EditorMirror::Change EditorMirror::change(const std::optional<Entry>& known, uint64_t id,
                                          std::string_view attribute, AXErrorCode code, AttributeValue value) {
    static const AttributeValue none;
    const Entry old = known.value_or(Entry{});
    const bool changed = old.code != code || (old.value ? *old.value : none) != value;
    return Change{id, std::string(attribute), Entry{code, std::make_shared<const AttributeValue>(std::move(value))},
                  changed};
}

void EditorMirror::apply(std::vector<Change>& changes, std::vector<Entry>& replaced) {
    for (auto& change : changes) {
        auto& entries = elements_[change.id];
        auto it = entries.find(change.attribute);
        if (it == entries.end()) it = entries.emplace(change.attribute, Entry{}).first;
        replaced.push_back(std::exchange(it->second, std::move(change.entry)));
        if (change.changed && versioned(change.attribute)) ++version_;
    }
}

void EditorMirror::store(uint64_t id, std::string_view attribute, AXErrorCode code, AttributeValue value) {
    std::vector<Change> changes{change(entry(id, attribute), id, attribute, code, std::move(value))};
    std::vector<Entry> replaced;
    std::lock_guard lock(mutex_);
    apply(changes, replaced);
}

void EditorMirror::forget(uint64_t id) {
    decltype(elements_)::node_type gone;
    std::lock_guard lock(mutex_);
    gone = elements_.extract(id);
}

std::optional<uint64_t> EditorMirror::editor() const {
    std::lock_guard lock(mutex_);
    return editor_;
}

void EditorMirror::focusMoved(std::optional<uint64_t> editor, uint64_t focused, AttributeValue value,
                              std::optional<Shown> shown) {
    std::vector<Change> changes{change(entry(0, "AXFocusedUIElement"), 0, "AXFocusedUIElement",
                                       AXErrorCode::success, std::move(value))};
    if (editor && shown) {
        auto showing = changesShown(*editor, std::move(*shown));
        std::move(showing.begin(), showing.end(), std::back_inserter(changes));
    }
    decltype(elements_)::node_type gone;
    std::vector<Entry> replaced;
    {
        std::lock_guard lock(mutex_);
        if (editor_ && editor_ != editor) gone = elements_.extract(*editor_);
        editor_ = editor;
        apply(changes, replaced);
        ++version_;
    }
    post_(focused, "AXFocusedUIElementChanged");
}

// The text is moved in: a long file's text is copied once per edit, when
// it is read.
std::vector<EditorMirror::Change> EditorMirror::changesShown(uint64_t editor, Shown&& shown) const {
    auto& [text, selection] = shown;
    std::vector<Change> changes;
    // A caret selects nothing: the text is not walked for it at each key.
    changes.push_back(change(entry(editor, "AXSelectedText"), editor, "AXSelectedText", AXErrorCode::success,
                             selection.length == 0
                                 ? std::string()
                                 : std::string(text::graphemeSlice(text, static_cast<size_t>(selection.location),
                                                                   static_cast<size_t>(selection.length)))));
    changes.push_back(change(entry(editor, "AXSelectedTextRange"), editor, "AXSelectedTextRange",
                             AXErrorCode::success, AXValue::range(selection)));
    changes.push_back(change(entry(editor, "AXValue"), editor, "AXValue", AXErrorCode::success, std::move(text)));
    return changes;
}

void EditorMirror::editorShows(Shown shown, bool edited, const std::function<void()>& before) {
    const auto editor = this->editor();
    if (!editor) return;
    // The first read after the focus came tells nothing: there was nothing
    // before it to differ from.
    const bool first = !known(*editor, "AXValue") || !known(*editor, "AXSelectedTextRange");
    auto changes = changesShown(*editor, std::move(shown));
    auto changed = [&](std::string_view attribute) {
        return std::any_of(changes.begin(), changes.end(),
                           [&](const Change& c) { return c.attribute == attribute && c.changed; });
    };
    const bool textChanged = first ? edited : edited || changed("AXValue");
    const bool selectionChanged = !first && changed("AXSelectedTextRange");
    std::vector<Entry> replaced;
    {
        std::lock_guard lock(mutex_);
        apply(changes, replaced);
        if (edited && !first) ++version_;
    }
    replaced.clear();
    if (before) before();
    if (selectionChanged) post_(*editor, "AXSelectedTextChanged");
    if (textChanged) post_(*editor, "AXValueChanged");
}

void EditorMirror::editorShowsTooLong(bool edited, const std::function<void()>& before) {
    const auto editor = this->editor();
    if (!editor) return;
    std::vector<Change> changes;
    for (const char* attribute : {"AXSelectedText", "AXSelectedTextRange", "AXValue"}) {
        changes.push_back(change(entry(*editor, attribute), *editor, attribute, AXErrorCode::failure, {}));
    }
    const bool textChanged = edited || changes.back().changed;
    std::vector<Entry> replaced;
    {
        std::lock_guard lock(mutex_);
        apply(changes, replaced);
        if (edited) ++version_;
    }
    replaced.clear();
    if (before) before();
    if (textChanged) post_(*editor, "AXValueChanged");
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
