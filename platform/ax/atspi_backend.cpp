#include "platform/ax/atspi_backend.hpp"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/ax/application_backend.hpp"
#include "platform/ax/editor_pace.hpp"
#include "platform/ax/editors.hpp"
#include "platform/ax/keyboard_focus.hpp"
#include "platform/ax/text_offsets.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "platform/workspace/workspace.hpp"

namespace platform::ax::atspi {

namespace {

using SteadyClock = std::chrono::steady_clock;

int milliseconds(Duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}
// How long another thread waits for the main thread to make its call.
constexpr auto kCallerWait = std::chrono::seconds(1);
// How long, and how often, an editor not yet on the bus is looked for.
constexpr auto kJoinWait = std::chrono::seconds(30);
constexpr auto kJoinRetry = std::chrono::milliseconds(250);
// Bounds of the search for the focused widget.
constexpr int kMaxSearchDepth = 40;
constexpr int kMaxSearchNodes = 3000;

const Logger& logger() {
    static const Logger log("com.tollwick.vrex.platform", "ax");
    return log;
}

std::string takeString(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The editor's file as a file URL, its "%" and blanks escaped.
std::string fileURL(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (c == '%' || c == ' ' || c == '#' || c == '?' || c < 0x20 || c == 0x7f) {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0xf];
        } else {
            url += static_cast<char>(c);
        }
    }
    return url;
}

struct App {
    pid_t pid = 0;
    const editors::EditorAdapter* adapter = nullptr;
    AtspiAccessible* root = nullptr;  // one reference held
    // Elements handed out, each holding one reference.
    std::unordered_map<uint64_t, AtspiAccessible*> elements;
    std::unordered_map<AtspiAccessible*, uint64_t> ids;
    uint64_t nextId = 1;
    std::optional<uint64_t> editor;  // the focused editor widget
    // The widget that took the focus while the editor did not answer, to be
    // judged once it does.
    std::optional<uint64_t> focusToJudge;
    EditorPace pace;
    bool probing = false;  // a probe is on its way
    SteadyClock::time_point lastJoinAttempt{};
    // What the editor widget showed when last read, to tell what a change
    // event changed.
    std::string lastText;
    Range lastSelection{-1, 0};
    bool flushScheduled = false;
    // An edit was told while the editor could not be read: the next read
    // tells a change even if the text is back to what was last read (an
    // edit and its undo).
    bool editUnread = false;
    // Called when a call goes unanswered: the editor is asked something
    // without waiting, whose answer tells a slow editor from a hung one.
    std::function<void()> unanswered;
    // Called on its first sign of life after that: what it did meanwhile
    // (focus, window, file, text) is looked at again.
    std::function<void()> answersAgain;
};

// The library's time-out for calls that may take `bound`. It looks at the
// clock, in whole milliseconds, only after each wait for a message, and a
// wait lasts the whole time-out: one that ended less than a millisecond past
// it, or that a message from elsewhere cut short, is followed by another. An
// unanswered call takes up to twice the time-out.
int libraryTimeout(Duration bound) { return std::max(1, milliseconds(bound) / 2); }

// Sets how long the next calls may take: a paused editor's calls fail at
// once, so an operation of many calls costs at most one bound.
void boundCallsTo(const App& app) {
    const int timeout = app.pace.paused() ? 1 : libraryTimeout(app.pace.bound());
    atspi_set_timeout(timeout, timeout);
}

// Calls under way on the main thread. The library hands over the events that
// came meanwhile before a call returns, so a handler may run while the call
// that has just timed out is not yet counted as unanswered.
int callsUnderWay = 0;

// Measures one call to an editor and tells its pace how it went: a call that
// failed after waiting the library's whole time-out went unanswered; one that got its
// answer counts as answered however long it took (this process may have
// waited for a processor meanwhile).
class Call {
public:
    explicit Call(App& app)
        : app_(app), start_(Clock::current().now()), bound_(app.pace.bound()), paused_(app.pace.paused()) {
        boundCallsTo(app);
        ++callsUnderWay;
    }
    ~Call() {
        --callsUnderWay;
        g_clear_error(&error);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // True when the call failed; ask right after it. `gotResult` is false
    // for a call that reports no error and returned nothing.
    bool failed(bool gotResult = true) {
        const bool answered = gotResult && error == nullptr;
        if (paused_) return !answered;
        const Duration took = Clock::current().now() - start_;
        if (answered) {
            if (app_.pace.answered(took) && app_.answersAgain) app_.answersAgain();
            return false;
        }
        // The library gives up after its time-out at the earliest; a quicker
        // failure is the editor's own answer (an element that is gone).
        if (took >= std::chrono::milliseconds(libraryTimeout(bound_)) * 9 / 10 && app_.pace.unanswered(start_)) {
            logger().error("Editor pid=%d did not answer within %d ms, left alone until it does",
                           static_cast<int>(app_.pid), milliseconds(bound_));
            boundCallsTo(app_);
            if (app_.unanswered) app_.unanswered();
        }
        return true;
    }

    GError* error = nullptr;

private:
    App& app_;
    const TimePoint start_;
    const Duration bound_;
    const bool paused_;
};

// One of the element's interfaces, or nothing. Which interfaces an element
// has is asked of the editor the first time: a call like any other.
template <class Interface>
Interface* interfaceOf(App& app, AtspiAccessible* accessible, Interface* (*get)(AtspiAccessible*)) {
    Call call(app);
    Interface* found = get(accessible);
    call.failed(found != nullptr);
    return found;
}

class Backend final : public ApplicationBackend, public std::enable_shared_from_this<Backend> {
public:
    Backend(WindowOrigin windowOrigin, std::unique_ptr<KeyboardFocus> keyboardFocus)
        : windowOrigin_(std::move(windowOrigin)), keyboardFocus_(std::move(keyboardFocus)) {}

    bool serves(pid_t pid) override {
        return onMain(false, [&] { return appFor(pid) != nullptr; });
    }

    AXErrorCode copyAttributeValue(const Element& element, std::string_view attribute, AttributeValue& value) override {
        AttributeValue read;
        auto code = onMain(AXErrorCode::cannotComplete, [&] { return copy(element, attribute, read); });
        if (code == AXErrorCode::success) value = std::move(read);
        return code;
    }

    AXErrorCode setAttributeValue(const Element& element, std::string_view attribute,
                                  const AttributeValue& value) override {
        return onMain(AXErrorCode::cannotComplete, [&] { return write(element, attribute, value); });
    }

    AXErrorCode performAction(const Element& element, std::string_view action) override {
        return onMain(AXErrorCode::cannotComplete, [&] {
            App* app = appFor(element.pid());
            if (!app) return AXErrorCode::cannotComplete;
            AtspiAccessible* accessible = resolve(*app, idOf(element));
            if (!accessible) return AXErrorCode::invalidUIElement;
            if (action != "AXPress" || app->pace.paused()) {
                return action == "AXPress" ? AXErrorCode::cannotComplete : AXErrorCode::actionUnsupported;
            }
            return press(*app, accessible);
        });
    }

    AXErrorCode check(const Element& element) override {
        return onMain(AXErrorCode::cannotComplete, [&] {
            App* app = appFor(element.pid());
            if (!app) return AXErrorCode::cannotComplete;
            // Its application element takes registrations before it joins.
            if (idOf(element) == 0) return AXErrorCode::success;
            return resolve(*app, idOf(element)) ? AXErrorCode::success : AXErrorCode::invalidUIElement;
        });
    }

    ~Backend() override {
        for (AtspiEvent* event : waitingEvents_) g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    // --- Events (main thread) ---------------------------------------------------

    // An event that comes while a call is under way waits for the next turn,
    // and so does every later one until those before it are handled: a call
    // its handler makes never waits on an editor whose call has just gone
    // unanswered, and the events keep their order.
    void receive(AtspiEvent* event) {
        if (callsUnderWay == 0 && waitingEvents_.empty()) return onEvent(event);
        waitingEvents_.push_back(static_cast<AtspiEvent*>(g_boxed_copy(ATSPI_TYPE_EVENT, event)));
        if (waitingEventsScheduled_) return;
        waitingEventsScheduled_ = true;
        std::weak_ptr<Backend> weak = weak_from_this();
        MainQueue::async([weak] {
            if (auto self = weak.lock()) self->handleWaitingEvents();
        });
    }

    void onEvent(AtspiEvent* event) {
        if (!event || !event->source || !event->type) return;
        App* app = appOfSource(event->source);
        if (!app) return;
        boundCallsTo(*app);
        std::string_view type = event->type;
        if (type.starts_with("object:state-changed:focused")) {
            // An editor that does not answer cannot be asked whether the
            // widget is its editor: judged now, the editor would be lost.
            if (event->detail1 && app->pace.paused()) {
                app->focusToJudge = idFor(*app, event->source);
            } else if (event->detail1) {
                focusMoved(*app, event->source);
            }
        } else if (type.starts_with("window:activate")) {
            // A window that got the keyboard back from a key grab is active
            // again without the focus having left it: nothing changed.
            if (keyboardFocus_ && keyboardFocus_->grabbedSinceArrival()) {
                logger().info("Editor pid=%d: its window is active again, the keyboard focus never left it",
                              static_cast<int>(app->pid));
                return;
            }
            post(makeElement(app->pid, idFor(*app, event->source)), "AXFocusedWindowChanged");
        } else if (type.starts_with("object:text-")) {
            // Only the editor widget's own changes count; what changed is read
            // afresh once the burst of events for one edit is over.
            if (app->editor && idFor(*app, event->source) == *app->editor) {
                scheduleFlush(*app);
            } else if (!app->editor && isEditorWidget(*app, event->source) &&
                       hasState(*app, event->source, ATSPI_STATE_FOCUSED)) {
                // Its focus went unseen (we started later, or it was slow
                // to answer): the widget being typed in is the editor.
                adopt(*app, idFor(*app, event->source), event->source);
            }
        }
    }

    void windowChanged(pid_t pid, bool moved, bool resized) {
        auto it = apps_.find(pid);
        if (it == apps_.end()) return;
        const Element application = makeElement(pid, 0);
        if (moved) post(application, "AXWindowMoved");
        if (resized) post(application, "AXWindowResized");
    }

private:
    // Events that came during a call, in order; those that come while one is
    // handled join the end.
    void handleWaitingEvents() {
        while (!waitingEvents_.empty()) {
            AtspiEvent* event = waitingEvents_.front();
            waitingEvents_.pop_front();
            onEvent(event);
            g_boxed_free(ATSPI_TYPE_EVENT, event);
        }
        waitingEventsScheduled_ = false;
    }

    // Runs the work on the main thread and returns its result; from another
    // thread, the fallback when the main thread does not get to it in time.
    template <class Result, class Work>
    Result onMain(Result fallback, Work&& work) {
        if (MainQueue::isMainThread()) return work();
        struct Handoff {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Result> result;
            bool abandoned = false;
        };
        auto handoff = std::make_shared<Handoff>();
        // The work refers to the caller's frame: it runs only while the
        // caller still waits for it.
        std::function<Result()> call = std::forward<Work>(work);
        MainQueue::async([handoff, &call, self = shared_from_this()] {
            // The lock is held while the call runs, so a caller whose wait
            // ran out leaves only after it, never with its frame in use.
            std::lock_guard lock(handoff->mutex);
            if (handoff->abandoned) return;
            handoff->result = call();
            handoff->done.notify_all();
        });
        std::unique_lock lock(handoff->mutex);
        if (!handoff->done.wait_for(lock, kCallerWait, [&] { return handoff->result.has_value(); })) {
            handoff->abandoned = true;
            return fallback;
        }
        return *handoff->result;
    }

    // --- Applications -----------------------------------------------------------

    // The allowed editor running as the process, joined to the bus or
    // waiting to join; nothing for any other process.
    App* appFor(pid_t pid) {
        if (auto it = apps_.find(pid); it != apps_.end()) {
            if (kill(pid, 0) == 0 || errno != ESRCH) {
                App& app = it->second;
                boundCallsTo(app);
                // Looked for again on use too, for a loop that runs no timers.
                if (!app.root && SteadyClock::now() - app.lastJoinAttempt >= kJoinRetry) joinLate(app);
                return &app;
            }
            release(it->second);
            apps_.erase(it);
            return nullptr;
        }
        const auto* adapter = editors::adapterForProgram(workspace::programOf(pid));
        if (!adapter) return nullptr;
        App& app = apps_[pid];
        app.pid = pid;
        app.adapter = adapter;
        std::weak_ptr<Backend> weak = weak_from_this();
        app.unanswered = [weak, pid] {
            if (auto self = weak.lock()) self->probe(pid);
        };
        app.answersAgain = [weak, pid] {
            if (auto self = weak.lock()) self->lookAgain(pid);
        };
        if (!join(app)) waitToJoin(pid, SteadyClock::now() + kJoinWait);
        return &app;
    }

    // Finds the editor's application on the bus.
    bool join(App& app) {
        app.lastJoinAttempt = SteadyClock::now();
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return false;
        const int count = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < count && !app.root; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!child) continue;
            if (static_cast<pid_t>(atspi_accessible_get_process_id(child, nullptr)) == app.pid) {
                app.root = child;
                logger().info("Editor %{public}s joined pid=%d", std::string(app.adapter->displayName),
                              static_cast<int>(app.pid));
            } else {
                g_object_unref(child);
            }
        }
        g_object_unref(desktop);
        return app.root != nullptr;
    }

    // A join after the first attempt is told to the editor's observers, who
    // found nothing to read until then, whichever look finds it.
    bool joinLate(App& app) {
        if (!join(app)) return false;
        post(makeElement(app.pid, 0), "AXFocusedWindowChanged");
        return true;
    }

    // An editor's window may show before it has joined the bus: look again
    // for a while.
    void waitToJoin(pid_t pid, SteadyClock::time_point deadline) {
        std::weak_ptr<Backend> weak = weak_from_this();
        MainQueue::asyncAfter(kJoinRetry, [weak, pid, deadline] {
            auto self = weak.lock();
            if (!self) return;
            auto it = self->apps_.find(pid);
            if (it == self->apps_.end() || it->second.root) return;
            if (!self->joinLate(it->second) && SteadyClock::now() < deadline) self->waitToJoin(pid, deadline);
        });
    }

    App* appOfSource(AtspiAccessible* source) {
        AtspiApplication* owner = source->parent.app;
        if (!owner) return nullptr;
        for (auto& [pid, app] : apps_) {
            if (app.root && app.root->parent.app == owner) return &app;
        }
        return nullptr;
    }

    static void release(App& app) {
        for (auto& [id, accessible] : app.elements) g_object_unref(accessible);
        if (app.root) g_object_unref(app.root);
        app.elements.clear();
        app.ids.clear();
        app.root = nullptr;
    }

    // Nothing while the editor has not joined the bus.
    AtspiAccessible* resolve(App& app, uint64_t id) {
        if (id == 0) return app.root;
        auto it = app.elements.find(id);
        return it == app.elements.end() ? nullptr : it->second;
    }

    uint64_t idFor(App& app, AtspiAccessible* accessible) {
        if (accessible == app.root) return 0;
        if (auto it = app.ids.find(accessible); it != app.ids.end()) return it->second;
        const uint64_t id = app.nextId++;
        g_object_ref(accessible);
        app.elements[id] = accessible;
        app.ids[accessible] = id;
        return id;
    }

    // Takes over one reference.
    Element elementOf(App& app, AtspiAccessible* accessible) {
        const uint64_t id = idFor(app, accessible);
        g_object_unref(accessible);
        return makeElement(app.pid, id);
    }

    // --- Reading ----------------------------------------------------------------

    // States are read without an error to report: only their time tells a
    // hung editor.
    static editors::WidgetTraits traitsOf(App& app, AtspiAccessible* accessible, AtspiRole role) {
        editors::WidgetTraits traits;
        traits.isText = role == ATSPI_ROLE_TEXT;
        Call call(app);
        AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
        call.failed(states != nullptr);
        if (states) {
            traits.editable = atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
            traits.multiLine = atspi_state_set_contains(states, ATSPI_STATE_MULTI_LINE);
            traits.singleLine = atspi_state_set_contains(states, ATSPI_STATE_SINGLE_LINE);
            traits.readOnly = atspi_state_set_contains(states, ATSPI_STATE_READ_ONLY);
            g_object_unref(states);
        }
        return traits;
    }

    static bool hasState(App& app, AtspiAccessible* accessible, AtspiStateType state) {
        Call call(app);
        AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
        call.failed(states != nullptr);
        if (!states) return false;
        const bool has = atspi_state_set_contains(states, state);
        g_object_unref(states);
        return has;
    }

    bool isEditorWidget(App& app, AtspiAccessible* accessible) {
        Call call(app);
        const AtspiRole role = atspi_accessible_get_role(accessible, &call.error);
        if (call.failed()) return false;
        return editors::isEditorWidget(traitsOf(app, accessible, role));
    }

    // The focused editor widget of the active window, searched when no
    // focus event has named it (the editor was focused before we started).
    std::optional<uint64_t> searchFocusedEditor(App& app) {
        AtspiAccessible* window = activeWindow(app);
        if (!window) return std::nullopt;
        if (auto found = askFocusedEditor(app, window)) {
            g_object_unref(window);
            return found;
        }
        int visited = 0;
        std::optional<uint64_t> found;
        std::function<void(AtspiAccessible*, int)> visit = [&](AtspiAccessible* node, int depth) {
            if (found || depth > kMaxSearchDepth || ++visited > kMaxSearchNodes) return;
            if (app.pace.paused()) return;
            Call call(app);
            const AtspiRole role = atspi_accessible_get_role(node, &call.error);
            if (call.failed()) return;
            if (role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU) return;
            // Some editors keep their widgets visible but not showing:
            // visibility decides.
            if (!hasState(app, node, ATSPI_STATE_VISIBLE)) return;
            if (editors::isEditorWidget(traitsOf(app, node, role)) && hasState(app, node, ATSPI_STATE_FOCUSED)) {
                found = idFor(app, node);
                return;
            }
            Call countCall(app);
            const int count = atspi_accessible_get_child_count(node, &countCall.error);
            if (countCall.failed()) return;
            for (int i = 0; i < count && !found; ++i) {
                Call childCall(app);
                AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &childCall.error);
                if (childCall.failed()) {
                    if (child) g_object_unref(child);
                    return;
                }
                if (!child) continue;
                visit(child, depth + 1);
                g_object_unref(child);
            }
        };
        visit(window, 0);
        g_object_unref(window);
        return found;
    }

    // The focused editor widget under the window, asked in one call of
    // editors that answer such searches themselves; the walk serves the
    // others.
    std::optional<uint64_t> askFocusedEditor(App& app, AtspiAccessible* window) {
        AtspiCollection* collection = interfaceOf(app, window, atspi_accessible_get_collection_iface);
        if (!collection) return std::nullopt;
        AtspiStateSet* states = atspi_state_set_new(nullptr);
        atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
        GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
        const AtspiRole text = ATSPI_ROLE_TEXT;
        g_array_append_val(roles, text);
        AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr,
                                                    ATSPI_Collection_MATCH_NONE, roles, ATSPI_Collection_MATCH_ANY,
                                                    nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
        std::optional<uint64_t> found;
        Call call(app);
        GArray* matches =
            atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, &call.error);
        if (!call.failed() && matches) {
            for (guint i = 0; i < matches->len && !found; ++i) {
                AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
                if (isEditorWidget(app, match)) found = idFor(app, match);
            }
        }
        if (matches) {
            for (guint i = 0; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
            g_array_free(matches, TRUE);
        }
        g_object_unref(rule);
        g_array_free(roles, TRUE);
        g_object_unref(states);
        g_object_unref(collection);
        return found;
    }

    // The application's active top-level window (a new reference), else its
    // first one.
    AtspiAccessible* activeWindow(App& app) {
        Call call(app);
        const int count = atspi_accessible_get_child_count(app.root, &call.error);
        if (call.failed()) return nullptr;
        AtspiAccessible* first = nullptr;
        for (int i = 0; i < count; ++i) {
            Call childCall(app);
            AtspiAccessible* child = atspi_accessible_get_child_at_index(app.root, i, &childCall.error);
            if (childCall.failed()) {
                if (child) g_object_unref(child);
                break;
            }
            if (!child) continue;
            if (hasState(app, child, ATSPI_STATE_ACTIVE)) {
                if (first) g_object_unref(first);
                return child;
            }
            if (!first) {
                first = child;
            } else {
                g_object_unref(child);
            }
        }
        return first;
    }

    std::optional<std::string> readText(App& app, AtspiText* text) {
        Call count(app);
        const int characters = atspi_text_get_character_count(text, &count.error);
        if (count.failed()) return std::nullopt;
        Call read(app);
        std::string value = takeString(atspi_text_get_text(text, 0, characters, &read.error));
        if (read.failed()) return std::nullopt;
        return value;
    }

    // The selection, else the caret, in code points.
    std::optional<std::pair<int, int>> readSelection(App& app, AtspiText* text) {
        Call selections(app);
        const int n = atspi_text_get_n_selections(text, &selections.error);
        if (selections.failed()) return std::nullopt;
        if (n > 0) {
            Call read(app);
            AtspiRange* range = atspi_text_get_selection(text, 0, &read.error);
            if (read.failed() || !range) {
                g_free(range);
                return std::nullopt;
            }
            std::pair<int, int> result{std::min(range->start_offset, range->end_offset),
                                       std::max(range->start_offset, range->end_offset)};
            g_free(range);
            return result;
        }
        Call caret(app);
        const int offset = atspi_text_get_caret_offset(text, &caret.error);
        if (caret.failed()) return std::nullopt;
        return std::pair{offset, offset};
    }

    static Range toCharacters(const std::string& text, std::pair<int, int> codePoints) {
        using namespace text_offsets;
        const auto start = graphemeOfCodePoint(text, static_cast<size_t>(std::max(codePoints.first, 0)));
        const auto end = graphemeOfCodePoint(text, static_cast<size_t>(std::max(codePoints.second, 0)));
        return Range{static_cast<int64_t>(start), static_cast<int64_t>(end - start)};
    }

    std::optional<std::pair<Point, Size>> frameOf(App& app, AtspiAccessible* accessible) {
        AtspiComponent* component = interfaceOf(app, accessible, atspi_accessible_get_component);
        if (!component) return std::nullopt;
        Call call(app);
        AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &call.error);
        g_object_unref(component);
        if (call.failed() || !rect) {
            g_free(rect);
            return std::nullopt;
        }
        Point origin{static_cast<double>(rect->x), static_cast<double>(rect->y)};
        Size size{static_cast<double>(rect->width), static_cast<double>(rect->height)};
        g_free(rect);
        if (app.adapter->frameOrigin == editors::FrameOrigin::window) {
            auto window = windowOrigin_ ? windowOrigin_(app.pid) : std::nullopt;
            if (!window) return std::nullopt;
            origin.x += window->x;
            origin.y += window->y;
        }
        return std::pair{origin, size};
    }

    static std::string roleName(AtspiRole role) {
        switch (role) {
            case ATSPI_ROLE_APPLICATION: return "AXApplication";
            case ATSPI_ROLE_FRAME:
            case ATSPI_ROLE_WINDOW:
            case ATSPI_ROLE_DIALOG: return "AXWindow";
            case ATSPI_ROLE_TEXT:
            case ATSPI_ROLE_ENTRY: return "AXTextArea";
            case ATSPI_ROLE_SCROLL_PANE: return "AXScrollArea";
            case ATSPI_ROLE_MENU_BAR: return "AXMenuBar";
            case ATSPI_ROLE_MENU: return "AXMenu";
            case ATSPI_ROLE_MENU_ITEM: return "AXMenuItem";
            case ATSPI_ROLE_PUSH_BUTTON: return "AXButton";
            default: return "AXGroup";
        }
    }

    AXErrorCode copy(const Element& element, std::string_view attribute, AttributeValue& value) {
        App* app = appFor(element.pid());
        if (!app || !app->root) return AXErrorCode::cannotComplete;
        const bool isApplication = idOf(element) == 0;
        // The focused widget is known from the focus events: an editor that
        // is slow for a moment keeps it.
        if (attribute == "AXFocusedUIElement" && isApplication && app->editor) {
            value = AttributeValue(makeElement(app->pid, *app->editor));
            return AXErrorCode::success;
        }
        if (attribute == "AXDescription" && app->editor && idOf(element) == *app->editor) {
            value = std::string("Source Editor");
            return AXErrorCode::success;
        }
        if (app->pace.paused()) return AXErrorCode::cannotComplete;
        AtspiAccessible* accessible = resolve(*app, idOf(element));
        if (!accessible) return AXErrorCode::invalidUIElement;

        if (attribute == "AXFocusedUIElement" && isApplication) {
            app->editor = searchFocusedEditor(*app);
            value = app->editor ? AttributeValue(makeElement(app->pid, *app->editor)) : AttributeValue();
            return AXErrorCode::success;
        }
        // Only an editor that accepts through a menu item is asked for its
        // menus: the others would pay for a search that finds nothing.
        if (attribute == "AXMenuBar" && isApplication &&
            app->adapter->acceptance == editors::AcceptanceRoute::externalTool) {
            AtspiAccessible* bar = menuBar(*app);
            value = bar ? AttributeValue(elementOf(*app, bar)) : AttributeValue();
            return AXErrorCode::success;
        }
        if (attribute == "AXFocusedWindow" && isApplication) {
            AtspiAccessible* window = activeWindow(*app);
            value = window ? AttributeValue(elementOf(*app, window)) : AttributeValue();
            return AXErrorCode::success;
        }
        if (attribute == "AXChildren" || (attribute == "AXWindows" && isApplication)) {
            Call call(*app);
            const int count = atspi_accessible_get_child_count(accessible, &call.error);
            if (call.failed()) return AXErrorCode::cannotComplete;
            std::vector<Element> children;
            for (int i = 0; i < count; ++i) {
                Call childCall(*app);
                AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, &childCall.error);
                if (childCall.failed()) {
                    if (child) g_object_unref(child);
                    return AXErrorCode::cannotComplete;
                }
                if (child) children.push_back(elementOf(*app, child));
            }
            value = std::move(children);
            return AXErrorCode::success;
        }
        if (attribute == "AXParent") {
            if (isApplication) {
                value = AttributeValue();
                return AXErrorCode::success;
            }
            Call call(*app);
            AtspiAccessible* parent = atspi_accessible_get_parent(accessible, &call.error);
            if (call.failed()) {
                if (parent) g_object_unref(parent);
                return AXErrorCode::cannotComplete;
            }
            value = parent ? AttributeValue(elementOf(*app, parent)) : AttributeValue();
            return AXErrorCode::success;
        }
        Call roleCall(*app);
        const AtspiRole role = atspi_accessible_get_role(accessible, &roleCall.error);
        if (roleCall.failed()) return AXErrorCode::cannotComplete;
        if (attribute == "AXRole") {
            value = roleName(role);
            return AXErrorCode::success;
        }
        if (attribute == "AXTitle") {
            Call call(*app);
            value = takeString(atspi_accessible_get_name(accessible, &call.error));
            return call.failed() ? AXErrorCode::cannotComplete : AXErrorCode::success;
        }
        if (attribute == "AXDescription") {
            if (!isApplication && editors::isEditorWidget(traitsOf(*app, accessible, role))) {
                value = std::string("Source Editor");
                return AXErrorCode::success;
            }
            Call call(*app);
            value = takeString(atspi_accessible_get_description(accessible, &call.error));
            return call.failed() ? AXErrorCode::cannotComplete : AXErrorCode::success;
        }
        if (attribute == "AXEnabled") {
            value = hasState(*app, accessible, ATSPI_STATE_ENABLED);
            return AXErrorCode::success;
        }
        if (attribute == "AXFocused") {
            value = hasState(*app, accessible, ATSPI_STATE_FOCUSED);
            return AXErrorCode::success;
        }
        if (attribute == "AXDocument") {
            if (role != ATSPI_ROLE_FRAME && role != ATSPI_ROLE_WINDOW) return AXErrorCode::attributeUnsupported;
            Call call(*app);
            const std::string title = takeString(atspi_accessible_get_name(accessible, &call.error));
            if (call.failed()) return AXErrorCode::cannotComplete;
            const char* home = std::getenv("HOME");
            auto path = editors::filePathFromTitle(*app->adapter, title, home ? home : "");
            value = path ? AttributeValue(fileURL(*path)) : AttributeValue();
            return AXErrorCode::success;
        }
        if (attribute == "AXPosition" || attribute == "AXSize") {
            auto frame = frameOf(*app, accessible);
            if (!frame) return AXErrorCode::cannotComplete;
            value = attribute == "AXPosition" ? AXValue::point(frame->first) : AXValue::size(frame->second);
            return AXErrorCode::success;
        }
        if (attribute == "AXValue" || attribute == "AXSelectedTextRange" || attribute == "AXSelectedText") {
            AtspiText* text = interfaceOf(*app, accessible, atspi_accessible_get_text_iface);
            if (!text) return app->pace.paused() ? AXErrorCode::cannotComplete : AXErrorCode::attributeUnsupported;
            auto code = copyText(*app, text, attribute, value);
            g_object_unref(text);
            return code;
        }
        return AXErrorCode::attributeUnsupported;
    }

    AXErrorCode copyText(App& app, AtspiText* text, std::string_view attribute, AttributeValue& value) {
        auto whole = readText(app, text);
        if (!whole) return AXErrorCode::cannotComplete;
        if (attribute == "AXValue") {
            value = std::move(*whole);
            return AXErrorCode::success;
        }
        auto selection = readSelection(app, text);
        if (!selection) return AXErrorCode::cannotComplete;
        const Range range = toCharacters(*whole, *selection);
        if (attribute == "AXSelectedTextRange") {
            value = AXValue::range(range);
        } else {
            value = std::string(platform::text::graphemeSlice(*whole, static_cast<size_t>(range.location),
                                                              static_cast<size_t>(range.length)));
        }
        return AXErrorCode::success;
    }

    // A menu item's first action triggers it, whether its menu shows or not.
    static AXErrorCode press(App& app, AtspiAccessible* accessible) {
        AtspiAction* action = interfaceOf(app, accessible, atspi_accessible_get_action_iface);
        if (!action) return AXErrorCode::actionUnsupported;
        Call count(app);
        const int actions = atspi_action_get_n_actions(action, &count.error);
        AXErrorCode code = AXErrorCode::actionUnsupported;
        if (count.failed()) {
            code = AXErrorCode::cannotComplete;
        } else if (actions > 0) {
            Call call(app);
            const bool done = atspi_action_do_action(action, 0, &call.error);
            code = call.failed() || !done ? AXErrorCode::cannotComplete : AXErrorCode::success;
        }
        g_object_unref(action);
        return code;
    }

    // The menu bar of the active window, a direct child of it.
    AtspiAccessible* menuBar(App& app) {
        AtspiAccessible* window = activeWindow(app);
        if (!window) return nullptr;
        AtspiAccessible* found = nullptr;
        Call call(app);
        const int count = atspi_accessible_get_child_count(window, &call.error);
        for (int i = 0; !call.failed() && i < count && !found; ++i) {
            Call childCall(app);
            AtspiAccessible* child = atspi_accessible_get_child_at_index(window, i, &childCall.error);
            if (childCall.failed() || !child) {
                if (child) g_object_unref(child);
                break;
            }
            Call roleCall(app);
            if (atspi_accessible_get_role(child, &roleCall.error) == ATSPI_ROLE_MENU_BAR && !roleCall.failed()) {
                found = child;
            } else {
                g_object_unref(child);
            }
        }
        g_object_unref(window);
        return found;
    }

    // --- Writing ----------------------------------------------------------------

    AXErrorCode write(const Element& element, std::string_view attribute, const AttributeValue& value) {
        App* app = appFor(element.pid());
        if (!app) return AXErrorCode::cannotComplete;
        if (!app->root || app->pace.paused()) return AXErrorCode::cannotComplete;
        AtspiAccessible* accessible = resolve(*app, idOf(element));
        if (!accessible) return AXErrorCode::invalidUIElement;
        if (attribute != "AXSelectedTextRange" && attribute != "AXSelectedText") return AXErrorCode::attributeUnsupported;
        AtspiText* text = interfaceOf(*app, accessible, atspi_accessible_get_text_iface);
        if (!text) return app->pace.paused() ? AXErrorCode::cannotComplete : AXErrorCode::attributeUnsupported;
        AXErrorCode code = attribute == "AXSelectedTextRange" ? select(*app, text, value)
                                                              : replaceSelection(*app, accessible, text, value);
        g_object_unref(text);
        return code;
    }

    // Selects a range of characters (a caret when empty).
    AXErrorCode select(App& app, AtspiText* text, const AttributeValue& value) {
        const auto* packed = std::get_if<AXValue>(&value);
        auto range = packed ? packed->asRange() : std::nullopt;
        if (!range || range->location < 0 || range->length < 0) return AXErrorCode::illegalArgument;
        auto whole = readText(app, text);
        if (!whole) return AXErrorCode::cannotComplete;
        using namespace text_offsets;
        const auto start = static_cast<int>(codePointOfGrapheme(*whole, static_cast<size_t>(range->location)));
        const auto end =
            static_cast<int>(codePointOfGrapheme(*whole, static_cast<size_t>(range->location + range->length)));
        return setSelection(app, text, start, end);
    }

    AXErrorCode setSelection(App& app, AtspiText* text, int start, int end) {
        Call clear(app);
        const int n = atspi_text_get_n_selections(text, &clear.error);
        if (clear.failed()) return AXErrorCode::cannotComplete;
        if (start == end) {
            for (int i = n - 1; i >= 0; --i) {
                Call remove(app);
                atspi_text_remove_selection(text, i, &remove.error);
                if (remove.failed()) return AXErrorCode::cannotComplete;
            }
            Call caret(app);
            atspi_text_set_caret_offset(text, start, &caret.error);
            return caret.failed() ? AXErrorCode::cannotComplete : AXErrorCode::success;
        }
        Call call(app);
        if (n > 0) {
            atspi_text_set_selection(text, 0, start, end, &call.error);
        } else {
            atspi_text_add_selection(text, start, end, &call.error);
        }
        return call.failed() ? AXErrorCode::cannotComplete : AXErrorCode::success;
    }

    // Replaces the selection (or inserts at the caret), then puts the caret
    // after the new text.
    AXErrorCode replaceSelection(App& app, AtspiAccessible* accessible, AtspiText* text, const AttributeValue& value) {
        const auto* replacement = std::get_if<std::string>(&value);
        if (!replacement) return AXErrorCode::illegalArgument;
        AtspiEditableText* editable = interfaceOf(app, accessible, atspi_accessible_get_editable_text_iface);
        if (!editable) return AXErrorCode::attributeUnsupported;
        AXErrorCode code = AXErrorCode::success;
        auto selection = readSelection(app, text);
        if (!selection) code = AXErrorCode::cannotComplete;
        if (code == AXErrorCode::success && selection->second > selection->first) {
            Call remove(app);
            atspi_editable_text_delete_text(editable, selection->first, selection->second, &remove.error);
            if (remove.failed()) code = AXErrorCode::cannotComplete;
        }
        if (code == AXErrorCode::success && !replacement->empty()) {
            // The length is in bytes: a count of characters would cut
            // multi-byte text short.
            Call insert(app);
            atspi_editable_text_insert_text(editable, selection->first, replacement->c_str(),
                                            static_cast<gint>(replacement->size()), &insert.error);
            if (insert.failed()) code = AXErrorCode::cannotComplete;
        }
        g_object_unref(editable);
        if (code != AXErrorCode::success) return code;
        const int after = selection->first + static_cast<int>(text_offsets::codePointCount(*replacement));
        return setSelection(app, text, after, after);
    }

    // Asks the editor, without waiting, for something its main loop
    // answers (its application's role): the answer, however late, shows it
    // alive. One probe at a time; it waits as long as the editor is on the
    // bus.
    void probe(pid_t pid) {
        auto it = apps_.find(pid);
        if (it == apps_.end()) return;
        App& app = it->second;
        DBusConnection* bus = atspi_get_a11y_bus();
        if (app.probing || !bus || !app.root || !app.root->parent.app) return;
        DBusMessage* message = dbus_message_new_method_call(app.root->parent.app->bus_name, app.root->parent.path,
                                                            "org.a11y.atspi.Accessible", "GetRole");
        if (!message) return;
        DBusPendingCall* pending = nullptr;
        if (dbus_connection_send_with_reply(bus, message, &pending, DBUS_TIMEOUT_INFINITE) && pending) {
            app.probing = true;
            struct Probe {
                std::weak_ptr<Backend> backend;
                pid_t pid;
            };
            auto done = [](DBusPendingCall* call, void* data) {
                const auto* probe = static_cast<Probe*>(data);
                DBusMessage* reply = dbus_pending_call_steal_reply(call);
                const bool answered = reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
                if (reply) dbus_message_unref(reply);
                if (auto self = probe->backend.lock()) self->probeEnded(probe->pid, answered);
            };
            dbus_pending_call_set_notify(pending, done, new Probe{weak_from_this(), pid},
                                         [](void* data) { delete static_cast<Probe*>(data); });
            dbus_pending_call_unref(pending);
        }
        dbus_message_unref(message);
    }

    void probeEnded(pid_t pid, bool answered) {
        auto it = apps_.find(pid);
        if (it == apps_.end()) return;
        App& app = it->second;
        app.probing = false;
        if (!answered) return;
        switch (app.pace.probeAnswered()) {
            case EditorPace::ProbeAnswer::alive:
                logger().info("Editor pid=%d answers slowly: its calls may take %d ms", static_cast<int>(pid),
                              milliseconds(app.pace.bound()));
                lookAgain(pid);
                break;
            case EditorPace::ProbeAnswer::tooLate: probe(pid); break;
            case EditorPace::ProbeAnswer::nothingNew: break;
        }
    }

    // Reads refused or failed while the editor did not answer may have
    // missed a change of focus, window or file: once it answers again, its
    // focus is announced afresh, so its followers read it all again.
    // It may be called inside a call: the focus is judged on the next turn.
    void lookAgain(pid_t pid) {
        std::weak_ptr<Backend> weak = weak_from_this();
        MainQueue::async([weak, pid] {
            if (auto self = weak.lock()) self->tellFocusAgain(pid);
        });
        // An edit made meanwhile is told as a keystroke's would be, once the
        // followers have taken the focus in.
        MainQueue::asyncAfter(std::chrono::milliseconds(50), [weak, pid] {
            if (auto self = weak.lock()) self->flush(pid);
        });
    }

    void tellFocusAgain(pid_t pid) {
        auto it = apps_.find(pid);
        if (it == apps_.end()) return;
        App& app = it->second;
        if (app.focusToJudge && !app.pace.paused()) {
            const uint64_t moved = *std::exchange(app.focusToJudge, std::nullopt);
            if (AtspiAccessible* source = resolve(app, moved)) focusMoved(app, source);
        }
        post(makeElement(pid, app.editor.value_or(0)), "AXFocusedUIElementChanged");
    }

    // --- Change events ----------------------------------------------------------

    void focusMoved(App& app, AtspiAccessible* source) {
        std::optional<uint64_t> editor;
        if (isEditorWidget(app, source)) {
            editor = idFor(app, source);
        } else if (AtspiAccessible* current = app.editor ? resolve(app, *app.editor) : nullptr;
                   current && hasState(app, current, ATSPI_STATE_FOCUSED)) {
            // A completion pop-up's cell says it is focused while the editor
            // keeps the keys (Kate): the editor stays.
            return;
        }
        adopt(app, editor, source);
    }

    // The widget that has the focus becomes the editor (or none is).
    void adopt(App& app, std::optional<uint64_t> editor, AtspiAccessible* source) {
        if (editor == app.editor && editor) return;
        app.editor = editor;
        app.lastText.clear();
        app.lastSelection = Range{-1, 0};
        app.editUnread = false;
        if (editor) {
            // Remember what it shows, so the first edit is told apart from
            // its first read.
            readEditorState(app);
        }
        post(makeElement(app.pid, idFor(app, source)), "AXFocusedUIElementChanged");
    }

    // The editor widget's text and selection as it shows them now.
    std::optional<std::pair<std::string, Range>> readEditorState(App& app) {
        if (!app.editor || app.pace.paused()) return std::nullopt;
        AtspiAccessible* widget = resolve(app, *app.editor);
        if (!widget) return std::nullopt;
        AtspiText* text = interfaceOf(app, widget, atspi_accessible_get_text_iface);
        if (!text) return std::nullopt;
        std::optional<std::pair<std::string, Range>> state;
        if (auto whole = readText(app, text)) {
            if (auto selection = readSelection(app, text)) state.emplace(*whole, toCharacters(*whole, *selection));
        }
        g_object_unref(text);
        return state;
    }

    void scheduleFlush(App& app) {
        if (app.flushScheduled) return;
        app.flushScheduled = true;
        const pid_t pid = app.pid;
        std::weak_ptr<Backend> weak = weak_from_this();
        // One keystroke brings several events: what it changed is read once
        // they are all in.
        MainQueue::asyncAfter(std::chrono::milliseconds(5), [weak, pid] {
            if (auto self = weak.lock()) self->flush(pid, true);
        });
    }

    // Reads the widget afresh (event offsets are not trusted) and says what
    // changed: the selection first, then the text, as a keystroke does.
    void flush(pid_t pid, bool edited = false) {
        auto it = apps_.find(pid);
        if (it == apps_.end()) return;
        App& app = it->second;
        app.flushScheduled = false;
        boundCallsTo(app);
        auto state = readEditorState(app);
        if (!state || !app.editor) {
            app.editUnread |= edited;
            return;
        }
        const Element widget = makeElement(app.pid, *app.editor);
        const bool editUnread = std::exchange(app.editUnread, false);
        const bool textChanged = state->first != app.lastText || editUnread;
        const bool selectionChanged = state->second != app.lastSelection;
        app.lastText = std::move(state->first);
        app.lastSelection = state->second;
        if (selectionChanged) post(widget, "AXSelectedTextChanged");
        if (textChanged) post(widget, "AXValueChanged");
    }

    const WindowOrigin windowOrigin_;
    // Touched on the main thread only.
    const std::unique_ptr<KeyboardFocus> keyboardFocus_;  // none without an X server
    std::map<pid_t, App> apps_;
    std::deque<AtspiEvent*> waitingEvents_;  // each one a copy of its own
    bool waitingEventsScheduled_ = false;
};

std::shared_ptr<Backend>& backend() {
    static std::shared_ptr<Backend> instance;
    return instance;
}

// Each event is the listener's to free; what the backend keeps of it, it
// holds its own reference to.
void onEvent(AtspiEvent* event, void*) {
    if (auto& instance = backend(); instance && event) instance->receive(event);
    if (event) g_boxed_free(ATSPI_TYPE_EVENT, event);
}

}  // namespace

bool start(WindowOrigin windowOrigin) {
    if (backend()) return true;
    if (atspi_init() > 1) {
        logger().error("The accessibility bus is not reachable: editors cannot be read");
        return false;
    }
    const int timeout = libraryTimeout(EditorPace::kQuickBound);
    atspi_set_timeout(timeout, timeout);
    backend() = std::make_shared<Backend>(std::move(windowOrigin), KeyboardFocus::connect());
    AtspiEventListener* listener = atspi_event_listener_new(onEvent, nullptr, nullptr);
    for (const char* type : {"object:state-changed:focused", "object:text-changed", "object:text-caret-moved",
                             "object:text-selection-changed", "window:activate"}) {
        GError* error = nullptr;
        if (!atspi_event_listener_register(listener, type, &error)) {
            logger().error("Listening to %{public}s failed: %{public}s", std::string(type),
                           std::string(error ? error->message : "unknown"));
        }
        g_clear_error(&error);
    }
    installApplicationBackend(backend());
    logger().info("Reading editors over the accessibility bus");
    return true;
}

void windowChanged(pid_t pid, bool moved, bool resized) {
    MainQueue::async([pid, moved, resized] {
        if (auto& instance = backend()) instance->windowChanged(pid, moved, resized);
    });
}

}  // namespace platform::ax::atspi
