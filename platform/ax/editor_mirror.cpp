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
    refresh = false;
    // Held until the value is copied: the snapshot's values live with it.
    const auto state = snapshot();
    if (!state->joined) return AXErrorCode::cannotComplete;
    // The focused widget is known from the focus events: a stale editor
    // keeps it.
    const bool stale = stale_.load();
    const bool keptWhileStale = id == 0 && attribute == "AXFocusedUIElement" && state->editor;
    if (stale && !keptWhileStale) return AXErrorCode::cannotComplete;
    refresh = !stale && !followedByEvents(*state, id, attribute);
    const Entry* known = entry(*state, id, attribute);
    if (!known) return AXErrorCode::cannotComplete;
    if (known->code == AXErrorCode::success && known->value) value = *known->value;
    return known->code;
}

bool EditorMirror::followedByEvents(const Snapshot& state, uint64_t id, std::string_view attribute) {
    if (id == 0) return attribute == "AXFocusedUIElement" && state.editor;
    return state.editor && id == *state.editor &&
           (attribute == "AXValue" || attribute == "AXSelectedTextRange" || attribute == "AXSelectedText" ||
            attribute == "AXDescription" || attribute == "AXAncestorsDescription");
}

bool EditorMirror::reads(uint64_t id, std::string_view text) const {
    const auto state = snapshot();
    if (!state->joined || stale_.load()) return false;
    const Entry* known = entry(*state, id, "AXValue");
    if (!known || known->code != AXErrorCode::success || !known->value) return false;
    const auto* value = std::get_if<std::string>(known->value.get());
    return value && *value == text;
}

uint64_t EditorMirror::version() const { return snapshot()->version; }

bool EditorMirror::stale() const { return stale_.load(); }

bool EditorMirror::joined() const { return snapshot()->joined; }

template <typename Edit>
void EditorMirror::write(Edit&& edit) {
    auto copy = std::make_shared<Snapshot>(*snapshot());
    edit(*copy);
    std::shared_ptr<const Snapshot> next = std::move(copy);
    {
        std::lock_guard lock(published_);
        snapshot_.swap(next);
    }
    retired_.push_back(std::move(next));
    // A snapshot held by the list alone is held by no reader, and no reader
    // can take it again.
    std::erase_if(retired_, [](const auto& replaced) { return replaced.use_count() == 1; });
}

void EditorMirror::setJoined() {
    write([](Snapshot& next) { next.joined = true; });
}

const EditorMirror::Entry* EditorMirror::entry(const Snapshot& state, uint64_t id, std::string_view attribute) {
    auto element = state.elements.find(id);
    if (element == state.elements.end()) return nullptr;
    auto it = element->second->find(attribute);
    return it == element->second->end() ? nullptr : &it->second;
}

bool EditorMirror::known(const Snapshot& state, uint64_t id, std::string_view attribute) {
    const Entry* found = entry(state, id, attribute);
    return found && found->code == AXErrorCode::success;
}

// Only the bus thread writes: what is known cannot change between this
// comparison and the store.
EditorMirror::Change EditorMirror::change(const Entry* known, uint64_t id, std::string_view attribute,
                                          AXErrorCode code, AttributeValue value) {
    static const AttributeValue none;
    const Entry old = known ? *known : Entry{};
    const bool changed = old.code != code || (old.value ? *old.value : none) != value;
    return Change{id, std::string(attribute), Entry{code, std::make_shared<const AttributeValue>(std::move(value))},
                  changed};
}

// Each element changed gets entries of its own; the others stay shared
// with the snapshot before.
void EditorMirror::apply(Snapshot& next, std::vector<Change>& changes) {
    std::map<uint64_t, std::shared_ptr<Entries>> copied;
    for (auto& change : changes) {
        auto& entries = copied[change.id];
        if (!entries) {
            auto known = next.elements.find(change.id);
            entries = known == next.elements.end() ? std::make_shared<Entries>()
                                                   : std::make_shared<Entries>(*known->second);
            next.elements[change.id] = entries;
        }
        (*entries)[change.attribute] = std::move(change.entry);
        if (change.changed && versioned(change.attribute)) ++next.version;
    }
}

void EditorMirror::store(uint64_t id, std::string_view attribute, AXErrorCode code, AttributeValue value) {
    std::vector<Change> changes{change(entry(*snapshot(), id, attribute), id, attribute, code, std::move(value))};
    write([&](Snapshot& next) { apply(next, changes); });
}

void EditorMirror::forget(uint64_t id) {
    write([&](Snapshot& next) { next.elements.erase(id); });
}

std::optional<uint64_t> EditorMirror::editor() const { return snapshot()->editor; }

void EditorMirror::focusMoved(std::optional<uint64_t> editor, uint64_t focused, AttributeValue value,
                              std::optional<Shown> shown) {
    std::vector<Change> changes{change(entry(*snapshot(), 0, "AXFocusedUIElement"), 0, "AXFocusedUIElement",
                                       AXErrorCode::success, std::move(value))};
    if (editor && shown) {
        auto showing = changesShown(*editor, std::move(*shown));
        std::move(showing.begin(), showing.end(), std::back_inserter(changes));
    }
    write([&](Snapshot& next) {
        if (next.editor && next.editor != editor) next.elements.erase(*next.editor);
        next.editor = editor;
        apply(next, changes);
        ++next.version;
    });
    post_(focused, "AXFocusedUIElementChanged");
}

// The text is moved in: a long file's text is copied once per edit, when
// it is read.
std::vector<EditorMirror::Change> EditorMirror::changesShown(uint64_t editor, Shown&& shown) const {
    auto& [text, selection] = shown;
    const auto state = snapshot();
    std::vector<Change> changes;
    // A caret selects nothing: the text is not walked for it at each key.
    changes.push_back(change(entry(*state, editor, "AXSelectedText"), editor, "AXSelectedText", AXErrorCode::success,
                             selection.length == 0
                                 ? std::string()
                                 : std::string(text::graphemeSlice(text, static_cast<size_t>(selection.location),
                                                                   static_cast<size_t>(selection.length)))));
    changes.push_back(change(entry(*state, editor, "AXSelectedTextRange"), editor, "AXSelectedTextRange",
                             AXErrorCode::success, AXValue::range(selection)));
    changes.push_back(
        change(entry(*state, editor, "AXValue"), editor, "AXValue", AXErrorCode::success, std::move(text)));
    return changes;
}

void EditorMirror::editorShows(Shown shown, bool edited, const std::function<void()>& before) {
    const auto editor = this->editor();
    if (!editor) return;
    // The first read after the focus came tells nothing: there was nothing
    // before it to differ from.
    bool first;
    {
        const auto state = snapshot();
        first = !known(*state, *editor, "AXValue") || !known(*state, *editor, "AXSelectedTextRange");
    }
    auto changes = changesShown(*editor, std::move(shown));
    auto changed = [&](std::string_view attribute) {
        return std::any_of(changes.begin(), changes.end(),
                           [&](const Change& c) { return c.attribute == attribute && c.changed; });
    };
    const bool textChanged = first ? edited : edited || changed("AXValue");
    const bool selectionChanged = !first && changed("AXSelectedTextRange");
    write([&](Snapshot& next) {
        apply(next, changes);
        if (edited && !first) ++next.version;
    });
    if (before) before();
    if (selectionChanged) post_(*editor, "AXSelectedTextChanged");
    if (textChanged) post_(*editor, "AXValueChanged");
}

void EditorMirror::editorShowsTooLong(bool edited, const std::function<void()>& before) {
    const auto editor = this->editor();
    if (!editor) return;
    std::vector<Change> changes;
    {
        const auto state = snapshot();
        for (const char* attribute : {"AXSelectedText", "AXSelectedTextRange", "AXValue"}) {
            changes.push_back(change(entry(*state, *editor, attribute), *editor, attribute, AXErrorCode::failure, {}));
        }
    }
    const bool textChanged = edited || changes.back().changed;
    write([&](Snapshot& next) {
        apply(next, changes);
        if (edited) ++next.version;
    });
    if (before) before();
    if (textChanged) post_(*editor, "AXValueChanged");
}

void EditorMirror::callStarted() {
    std::lock_guard lock(silence_);
    if (!waitingSince_) waitingSince_ = Clock::current().now();
    if (std::exchange(watching_, true)) return;
    std::weak_ptr<EditorMirror> weak = weak_from_this();
    MainQueue::asyncAfter(kSilence, [weak] {
        if (auto self = weak.lock()) self->lookForSilence();
    });
}

bool EditorMirror::callAnswered() {
    std::lock_guard lock(silence_);
    waitingSince_.reset();
    if (!stale_) return false;
    stale_ = false;
    logger().info("Editor pid=%d answers again", static_cast<int>(pid_));
    return true;
}

void EditorMirror::callUnanswered() {
    {
        std::lock_guard lock(silence_);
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
        std::lock_guard lock(silence_);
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
