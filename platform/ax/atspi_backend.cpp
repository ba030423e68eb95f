#include "platform/ax/atspi_backend.hpp"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "platform/ax/application_backend.hpp"
#include "platform/ax/bus_thread.hpp"
#include "platform/ax/editor_mirror.hpp"
#include "platform/ax/editors.hpp"
#include "platform/ax/keyboard_focus.hpp"
#include "platform/ax/reported_edits.hpp"
#include "platform/ax/chunked_read.hpp"
#include "platform/ax/text_offsets.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "platform/core/user_folders.hpp"
#include "platform/workspace/workspace.hpp"

namespace platform::ax::atspi {
namespace {
// The bus thread's context, once the library may start.
std::atomic<GMainContext*> busContext{nullptr};
// The connections handed to it; the bus thread only.
std::set<DBusConnection*> servedConnections;
}  // namespace
}  // namespace platform::ax::atspi

// The library hands its connection to the bus, and the one it opens to each
// GTK application of its own, to the process's default GLib context: the one
// the main thread runs under Qt. The main thread would then read their
// messages and run the library's handlers beside the bus thread, and moving
// a connection away later races with it. This definition takes the
// library's own (it calls it through its symbol table), so each connection
// is served by the bus thread from the moment it opens, and by no other.
extern "C" __attribute__((visibility("default"))) void atspi_dbus_connection_setup_with_g_main(
    DBusConnection* connection, GMainContext* context) {
    using Setup = void (*)(DBusConnection*, GMainContext*);
    static const auto library = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    platform::ax::requireBusThread("atspi_dbus_connection_setup_with_g_main");
    if (GMainContext* bus = platform::ax::atspi::busContext.load()) {
        context = bus;
        platform::ax::atspi::servedConnections.insert(connection);
    }
    library(connection, context);
}

namespace platform::ax::atspi {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the library waits for an answer before giving a read up (up to
// twice that: it looks at the clock only between its waits): an editor
// silent that long is stale already, and the others are followed meanwhile.
// A write or a press (the user's Tab) is waited for much longer: it is not
// lost to a slow editor.
constexpr int kLibraryTimeoutMs = 2000;
constexpr int kWriteTimeoutMs = 25000;
// How long, and how often, an editor not yet on the bus is looked for.
constexpr auto kJoinWait = 30s;
constexpr auto kJoinRetry = 250ms;
// One keystroke brings several events: what it changed is read once they
// are all in.
constexpr auto kEventBurst = 5ms;
// What an editor's events told of its edits is read to be sure once it has
// been quiet that long.
constexpr auto kQuietBeforeCheck = 100ms;
// How much text either side of the selection that check compares.
constexpr int kAgreeingWindow = 2000;
// How many times that check follows the edits told while it was asking
// before it reads the whole text instead.
constexpr int kCatchUps = 4;
// Bounds of the search for the focused widget and for a menu item.
constexpr int kMaxSearchDepth = 40;
constexpr int kMaxSearchNodes = 3000;
// Bounds of the ancestors' description for the log.
constexpr int kMaxAncestors = 8;
constexpr int kMaxChildren = 20;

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

// One editor as the bus thread follows it.
struct App {
    pid_t pid = 0;
    const editors::EditorAdapter* adapter = nullptr;
    std::shared_ptr<EditorMirror> mirror;
    AtspiAccessible* root = nullptr;  // one reference held
    // Elements handed out, each holding one reference.
    std::unordered_map<uint64_t, AtspiAccessible*> elements;
    std::unordered_map<AtspiAccessible*, uint64_t> ids;
    uint64_t nextId = 1;
    SteadyClock::time_point joinDeadline{};
    SteadyClock::time_point lastJoinAttempt{};
    // The widget that took the focus while the editor was stale, to be
    // judged once it answers.
    std::optional<uint64_t> focusToJudge;
    bool probing = false;  // a probe is on its way
    bool flushScheduled = false;
    uint64_t bursts = 0;  // the burst whose end is awaited, by number
    // An edit was told while the editor could not be read: the next read
    // tells a change even if the text is back to what was last read (an
    // edit and its undo).
    bool editUnread = false;
    // What the editor widget shows, followed from the edits an editor that
    // reports them sends.
    std::optional<ReportedEdits> edits;
    uint64_t checks = 0;  // the read due to check what its events told, by number
    std::optional<uint64_t> toolItem;  // the external tool's menu item, once found
    bool textTooLong = false;          // the widget's text, at its last read
    // Called when a call goes unanswered, and on the first answer after.
    std::function<void()> unanswered;
    std::function<void()> answersAgain;
};

// Calls under way on the bus thread. The library hands over the events that
// came meanwhile before a call returns, so a handler may run inside a call.
int callsUnderWay = 0;
// The library's time-out for the calls being made now.
int timeoutMs = kLibraryTimeoutMs;

// One call to an editor: it may be made on the bus thread only, and tells
// the editor's mirror how it went. A call that failed after the library's
// whole time-out went unanswered; one that got any answer, however late,
// shows the editor alive.
class Call {
public:
    // A search the editor answers by walking its whole tree may be long
    // without the editor being hung: it does not count as silence.
    enum class Length { short_, search };
    explicit Call(App& app, Length length = Length::short_) : app_(app), start_(SteadyClock::now()) {
        requireBusThread("libatspi");
        if (length == Length::short_) app_.mirror->callStarted();
        ++callsUnderWay;
    }
    ~Call() {
        if (!judged_) judge(true);
        --callsUnderWay;
        g_clear_error(&error);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // True when the call failed; ask right after it. `gotResult` is false
    // for a call that reports no error and returned nothing.
    bool failed(bool gotResult = true) { return !judge(gotResult); }

    GError* error = nullptr;

private:
    bool judge(bool gotResult) {
        judged_ = true;
        const bool answered = gotResult && error == nullptr;
        const bool timedOut =
            !answered && SteadyClock::now() - start_ >= std::chrono::milliseconds(timeoutMs) * 9 / 10;
        if (timedOut) {
            app_.mirror->callUnanswered();
            if (app_.unanswered) app_.unanswered();
        } else if (app_.mirror->callAnswered() && app_.answersAgain) {
            app_.answersAgain();
        }
        return answered;
    }

    App& app_;
    const SteadyClock::time_point start_;
    bool judged_ = false;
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
    explicit Backend(WindowOrigin windowOrigin) : windowOrigin_(std::move(windowOrigin)) {}

    // --- Any thread: answered from the mirrors ---------------------------------

    bool serves(pid_t pid) override { return mirrorFor(pid) != nullptr; }

    AXErrorCode copyAttributeValue(const Element& element, std::string_view attribute, AttributeValue& value) override {
        auto mirror = mirrorFor(element.pid());
        if (!mirror) return AXErrorCode::cannotComplete;
        if (!mirror->joined()) {
            askToJoin(element.pid());
            return AXErrorCode::cannotComplete;
        }
        bool refresh = false;
        AttributeValue read;
        const auto code = mirror->read(idOf(element), attribute, read, refresh);
        if (refresh) askToRead(element.pid(), idOf(element), std::string(attribute));
        if (code == AXErrorCode::success) value = std::move(read);
        return code;
    }

    void write(const Element& element, std::vector<AttributeWrite> writes, std::optional<std::string> whileValueIs,
               std::optional<std::string> thenValueIs, Completion done) override {
        bus_.post([self = shared_from_this(), element, writes = std::move(writes),
                   whileValueIs = std::move(whileValueIs), thenValueIs = std::move(thenValueIs),
                   done = std::move(done)]() mutable {
            auto code = self->writeNow(element, writes, whileValueIs);
            // The writer hears of the outcome once the mirror shows it, and
            // before the change's notices: what it does then (forgetting an
            // accepted prediction) comes before what they start. The text
            // is compared here, where it was read, not copied to the writer.
            auto told = [&] {
                const App* app = self->appOf(element.pid());
                if (code == AXErrorCode::success && thenValueIs &&
                    !(app && app->mirror->reads(idOf(element), *thenValueIs))) {
                    code = AXErrorCode::failure;
                }
                tell(std::move(done), code);
            };
            if (!self->flush(element.pid(), false, told)) told();
        });
    }

    void perform(const Element& element, std::string action, Completion done) override {
        bus_.post([self = shared_from_this(), element, action = std::move(action), done = std::move(done)]() mutable {
            tell(std::move(done), self->performNow(element, action));
        });
    }

    // The editor widget is read as its edit's events would have it read:
    // its followers hear of what changed. Nothing else lags behind.
    void readAfresh(const Element& element, std::function<void()> done) override {
        bus_.post([self = shared_from_this(), element, done = std::move(done)] {
            const App* app = self->appOf(element.pid());
            if (app && app->mirror->editor() == idOf(element)) self->flush(element.pid(), false);
            done();
        });
    }

    AXErrorCode check(const Element& element) override {
        return mirrorFor(element.pid()) ? AXErrorCode::success : AXErrorCode::cannotComplete;
    }

    uint64_t contentVersion(pid_t pid) override {
        auto mirror = mirrorFor(pid);
        return mirror ? mirror->version() : 0;
    }

    bool answers(pid_t pid) override {
        auto mirror = mirrorFor(pid);
        return !mirror || !mirror->stale();
    }

    void start() {
        bus_.post([self = shared_from_this()] { self->connect(); });
    }

    void windowChanged(pid_t pid, bool moved, bool resized) {
        bus_.post([self = shared_from_this(), pid, moved, resized] { self->reframe(pid, moved, resized); });
    }

private:
    static void tell(Completion done, AXErrorCode code) {
        MainQueue::async([done = std::move(done), code] {
            if (done) done(code);
        });
    }

    // The mirror of the allowed editor running as the process, joined to
    // the bus or waiting to join; nothing for any other process.
    std::shared_ptr<EditorMirror> mirrorFor(pid_t pid) {
        std::lock_guard lock(mutex_);
        if (auto it = mirrors_.find(pid); it != mirrors_.end()) {
            if (kill(pid, 0) == 0 || errno != ESRCH) return it->second;
            mirrors_.erase(it);
            bus_.post([self = shared_from_this(), pid] { self->forget(pid); });
            return nullptr;
        }
        const auto* adapter = editors::adapterForProgram(workspace::programOf(pid));
        if (!adapter) return nullptr;
        auto mirror = std::make_shared<EditorMirror>(
            pid, [pid](uint64_t id, std::string_view notification) { post(makeElement(pid, id), notification); });
        mirrors_[pid] = mirror;
        bus_.post([self = shared_from_this(), pid, adapter, mirror] { self->add(pid, adapter, mirror); });
        return mirror;
    }

    // A read asked for again while one is waiting joins it.
    void askToRead(pid_t pid, uint64_t id, std::string attribute) {
        {
            std::lock_guard lock(mutex_);
            if (!readsAsked_.emplace(pid, id, attribute).second) return;
        }
        bus_.post([self = shared_from_this(), pid, id, attribute = std::move(attribute)] {
            {
                std::lock_guard lock(self->mutex_);
                self->readsAsked_.erase({pid, id, attribute});
            }
            self->fetch(pid, id, attribute);
        });
    }

    // Looked for again on use too, once the timer's looks are over.
    void askToJoin(pid_t pid) {
        bus_.post([self = shared_from_this(), pid] {
            auto it = self->apps_.find(pid);
            if (it == self->apps_.end() || it->second.root) return;
            if (SteadyClock::now() - it->second.lastJoinAttempt >= kJoinRetry) self->join(it->second);
        });
    }

    // --- Bus thread: the connection ----------------------------------------------

    void connect() {
        requireBusThread("atspi_init");
        // Every connection the library opens from now on is served here
        // (see atspi_dbus_connection_setup_with_g_main above), and so is its
        // own idle work.
        busContext = bus_.context();
        if (!atspi_get_a11y_bus()) {
            logger().error("The accessibility bus is not reachable: editors cannot be read");
            return;
        }
        atspi_set_main_context(bus_.context());
        if (atspi_init() > 1) {
            logger().error("The accessibility bus is not reachable: editors cannot be read");
            return;
        }
        atspi_set_timeout(kLibraryTimeoutMs, kLibraryTimeoutMs);
        keyboardFocus_ = KeyboardFocus::connect();
        AtspiEventListener* listener = atspi_event_listener_new(onEvent, this, nullptr);
        for (const char* type : {"object:state-changed:focused", "object:text-changed", "object:text-caret-moved",
                                 "object:text-selection-changed", "object:property-change:accessible-name", "window:activate"}) {
            GError* error = nullptr;
            if (!atspi_event_listener_register(listener, type, &error)) {
                logger().error("Listening to %{public}s failed: %{public}s", std::string(type),
                               std::string(error ? error->message : "unknown"));
            }
            g_clear_error(&error);
        }
        logger().info("Reading editors over the accessibility bus");
    }

    // Each event is the listener's to free; what the backend keeps of it, it
    // holds its own reference to.
    static void onEvent(AtspiEvent* event, void* data) {
        requireBusThread("event");
        if (event) static_cast<Backend*>(data)->receive(event);
        if (event) g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    // --- Bus thread: applications --------------------------------------------------

    void add(pid_t pid, const editors::EditorAdapter* adapter, std::shared_ptr<EditorMirror> mirror) {
        forget(pid);  // a process of the same number that has ended
        App& app = apps_[pid];
        app.pid = pid;
        app.adapter = adapter;
        app.mirror = std::move(mirror);
        if (adapter->reportsEdits) app.edits.emplace(*adapter);
        app.joinDeadline = SteadyClock::now() + kJoinWait;
        std::weak_ptr<Backend> weak = weak_from_this();
        app.unanswered = [weak, pid] {
            if (auto self = weak.lock()) self->probe(pid);
        };
        app.answersAgain = [weak, pid] {
            if (auto self = weak.lock()) self->lookAgain(pid);
        };
        keepJoining(pid);
    }

    void forget(pid_t pid) {
        auto it = apps_.find(pid);
        if (it == apps_.end()) return;
        App& app = it->second;
        for (auto& [id, accessible] : app.elements) g_object_unref(accessible);
        if (app.root) g_object_unref(app.root);
        apps_.erase(it);
    }

    App* appOf(pid_t pid) {
        auto it = apps_.find(pid);
        return it == apps_.end() ? nullptr : &it->second;
    }

    // An editor's window may show before it has joined the bus: look again
    // for a while.
    void keepJoining(pid_t pid) {
        App* app = appOf(pid);
        if (!app || app->root || join(*app) || SteadyClock::now() >= app->joinDeadline) return;
        std::weak_ptr<Backend> weak = weak_from_this();
        bus_.postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(kJoinRetry), [weak, pid] {
            if (auto self = weak.lock()) self->keepJoining(pid);
        });
    }

    // Finds the editor's application on the bus, reads what it shows and
    // tells its observers, who found nothing to read until then.
    bool join(App& app) {
        requireBusThread("join");
        app.lastJoinAttempt = SteadyClock::now();
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return false;
        const int count = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < count && !app.root; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!child) continue;
            if (static_cast<pid_t>(atspi_accessible_get_process_id(child, nullptr)) == app.pid) {
                app.root = child;
            } else {
                g_object_unref(child);
            }
        }
        g_object_unref(desktop);
        if (!app.root) return false;
        requireServedHere(app);
        logger().info("Editor %{public}s joined pid=%d", std::string(app.adapter->displayName),
                      static_cast<int>(app.pid));
        app.mirror->setJoined();
        if (auto editor = searchFocusedEditor(app)) {
            adopt(app, editor, resolve(app, *editor));
        } else {
            lookAtWindow(app);
            app.mirror->store(0, "AXFocusedUIElement", AXErrorCode::success);
        }
        if (app.adapter->acceptance == editors::AcceptanceRoute::externalTool) {
            fetch(app.pid, 0, "AXExternalToolItem");
        }
        post(makeElement(app.pid, 0), "AXFocusedWindowChanged");
        return true;
    }

    // The editor's connection is read by this thread alone: one served by
    // the main thread would race with it.
    static void requireServedHere(const App& app) {
        AtspiApplication* owner = app.root ? app.root->parent.app : nullptr;
        if (owner && owner->bus) requireServedByBusThread(servedConnections.contains(owner->bus), "to the editor");
    }

    App* appOfSource(AtspiAccessible* source) {
        AtspiApplication* owner = source->parent.app;
        if (!owner) return nullptr;
        for (auto& [pid, app] : apps_) {
            if (app.root && app.root->parent.app == owner) return &app;
        }
        return nullptr;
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

    // --- Bus thread: events ----------------------------------------------------------

    // An event that comes while a call is under way waits for the next turn,
    // and so does every later one until those before it are handled: the
    // events keep their order, and a handler never runs inside a call.
    void receive(AtspiEvent* event) {
        const uint64_t number = ++eventsReceived_;
        if (callsUnderWay == 0 && waitingEvents_.empty()) return handle(event, number);
        waitingEvents_.emplace_back(static_cast<AtspiEvent*>(g_boxed_copy(ATSPI_TYPE_EVENT, event)), number);
        if (std::exchange(waitingEventsScheduled_, true)) return;
        bus_.post([self = shared_from_this()] { self->handleWaitingEvents(); });
    }

    void handleWaitingEvents() {
        while (!waitingEvents_.empty()) {
            auto [event, number] = waitingEvents_.front();
            waitingEvents_.pop_front();
            handle(event, number);
            g_boxed_free(ATSPI_TYPE_EVENT, event);
        }
        waitingEventsScheduled_ = false;
    }

    // `number`: the event's place in the order they were received.
    void handle(AtspiEvent* event, uint64_t number) {
        if (!event || !event->source || !event->type) return;
        App* app = appOfSource(event->source);
        if (!app) return;
        requireServedHere(*app);
        std::string_view type = event->type;
        if (type.starts_with("object:state-changed:focused")) {
            // A stale editor cannot be asked whether the widget is its
            // editor: judged now, the editor would be lost.
            if (event->detail1 && app->mirror->stale()) {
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
            lookAtWindow(*app);
            post(makeElement(app->pid, idFor(*app, event->source)), "AXFocusedWindowChanged");
        } else if (type.starts_with("object:property-change:accessible-name")) {
            // Editors name their file in the window's title, which changes
            // without the focus moving (Save As, a setting of the title):
            // the file is read again (its followers told if it changed).
            AttributeValue window;
            bool refresh = false;
            if (app->mirror->read(0, "AXFocusedWindow", window, refresh) != AXErrorCode::success) return;
            const auto* element = std::get_if<Element>(&window);
            if (!element || resolve(*app, idOf(*element)) != event->source) return;
            fetch(app->pid, idOf(*element), "AXDocument");
        } else if (type.starts_with("object:text-")) {
            // Only the editor widget's own changes count; what changed is read
            // afresh (or known from the events of an editor that reports its
            // edits) once the burst of events for one edit is over.
            const auto editor = app->mirror->editor();
            if (editor && idFor(*app, event->source) == *editor) {
                if (app->edits) followEdit(*app->edits, *event, number);
                // An edit whose own caret event is in is told now, not after
                // the burst's wait.
                if (app->edits && app->edits->complete()) {
                    endBurst(app->pid, ++app->bursts);
                } else {
                    scheduleFlush(*app);
                }
            } else if (!editor && !app->mirror->stale() && isEditorWidget(*app, event->source) &&
                       hasState(*app, event->source, ATSPI_STATE_FOCUSED)) {
                // Its focus went unseen (we started later, it was stale, or
                // its window came back to the front without telling it):
                // the widget being typed in is the editor, and what was
                // typed is told as an edit, so it is completed.
                adopt(*app, idFor(*app, event->source), event->source);
                scheduleFlush(*app);
            }
        }
    }

    void focusMoved(App& app, AtspiAccessible* source) {
        std::optional<uint64_t> editor;
        const auto current = app.mirror->editor();
        if (isEditorWidget(app, source)) {
            editor = idFor(app, source);
        } else if (AtspiAccessible* widget = current ? resolve(app, *current) : nullptr;
                   widget && hasState(app, widget, ATSPI_STATE_FOCUSED)) {
            // A completion pop-up's cell says it is focused while the editor
            // keeps the keys (Kate): the editor stays.
            return;
        }
        adopt(app, editor, source);
    }

    // The widget that has the focus becomes the editor (or none is): what it
    // shows, its frame and its window are read before its followers are
    // told.
    void adopt(App& app, std::optional<uint64_t> editor, AtspiAccessible* source) {
        if (editor && editor == app.mirror->editor()) return;
        app.editUnread = false;
        if (app.edits) app.edits->forget();
        std::optional<EditorMirror::Shown> shown;
        app.textTooLong = false;
        if (editor) {
            AtspiAccessible* widget = resolve(app, *editor);
            if (auto read = readWidget(app, widget)) shown = remember(app, std::move(*read));
            describeEditor(app, *editor, widget);
        }
        lookAtWindow(app);
        app.mirror->focusMoved(editor, source ? idFor(app, source) : 0,
                               editor ? AttributeValue(makeElement(app.pid, *editor)) : AttributeValue(),
                               std::move(shown));
        if (editor && app.textTooLong) app.mirror->editorShowsTooLong(false);
    }

    // What the application reads of a new editor, known before it is told:
    // the panel is laid against the frame of the editor's parent (its
    // scroll view).
    void describeEditor(App& app, uint64_t id, AtspiAccessible* widget) {
        auto& mirror = *app.mirror;
        mirror.store(id, "AXDescription", AXErrorCode::success, std::string("Source Editor"));
        mirror.store(id, "AXRole", AXErrorCode::success, std::string("AXTextArea"));
        storeFrame(app, id, widget);
        Call call(app);
        AtspiAccessible* parent = atspi_accessible_get_parent(widget, &call.error);
        if (!call.failed() && parent) {
            const Element element = elementOf(app, parent);
            mirror.store(id, "AXParent", AXErrorCode::success, element);
            storeFrame(app, idOf(element), resolve(app, idOf(element)));
        } else if (parent) {
            g_object_unref(parent);
        }
        mirror.store(id, "AXAncestorsDescription", AXErrorCode::success, describeAncestors(app, widget));
    }

    void storeFrame(App& app, uint64_t id, AtspiAccessible* accessible) {
        if (auto frame = frameOf(app, accessible)) {
            app.mirror->store(id, "AXPosition", AXErrorCode::success, AXValue::point(frame->first));
            app.mirror->store(id, "AXSize", AXErrorCode::success, AXValue::size(frame->second));
        }
    }

    // The active window and its file.
    void lookAtWindow(App& app) {
        if (app.mirror->stale()) return;
        AtspiAccessible* window = activeWindow(app);
        if (!window) return;
        const Element element = elementOf(app, window);
        app.mirror->store(0, "AXFocusedWindow", AXErrorCode::success, element);
        fetch(app.pid, idOf(element), "AXDocument");
    }

    void scheduleFlush(App& app) {
        if (std::exchange(app.flushScheduled, true)) return;
        std::weak_ptr<Backend> weak = weak_from_this();
        bus_.postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(kEventBurst),
                       [weak, pid = app.pid, burst = ++app.bursts] {
                           if (auto self = weak.lock()) self->endBurst(pid, burst);
                       });
    }

    static void followEdit(ReportedEdits& edits, const AtspiEvent& event, uint64_t number) {
        const std::string_view type = event.type;
        const bool insert = type.starts_with("object:text-changed:insert");
        if (insert || type.starts_with("object:text-changed:delete")) {
            const char* changed = G_VALUE_HOLDS_STRING(&event.any_data) ? g_value_get_string(&event.any_data) : nullptr;
            if (insert) {
                edits.inserted(number, event.detail1, changed);
            } else {
                edits.removed(number, event.detail1, changed);
            }
        } else if (type.starts_with("object:text-caret-moved")) {
            edits.caretMoved(number, event.detail1);
        } else {
            edits.selectionChanged();
        }
    }

    // The events of one keystroke are all in (`burst` numbers them: one
    // ended early is not ended again): an edit the editor reported in full
    // is told at once, and checked by a read once the editor is quiet;
    // anything else is read now.
    void endBurst(pid_t pid, uint64_t burst) {
        App* app = appOf(pid);
        if (!app || app->bursts != burst) return;
        app->flushScheduled = false;
        // A check under way brought these events in: it ends their burst.
        if (catchingUp_) return;
        using Outcome = ReportedEdits::Outcome;
        const auto outcome = app->edits ? app->edits->endBurst() : Outcome::read;
        const bool followed = app->mirror->editor() && !app->mirror->stale();
        if (followed && outcome == Outcome::nothing) return;
        if (followed && outcome == Outcome::tell) {
            app->editUnread = false;
            app->mirror->editorShows(followedShown(*app), true);
            std::weak_ptr<Backend> weak = weak_from_this();
            bus_.postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(kQuietBeforeCheck),
                           [weak, pid, check = ++app->checks] {
                               auto self = weak.lock();
                               const App* current = self ? self->appOf(pid) : nullptr;
                               if (current && current->checks == check) self->flush(pid, false);
                           });
            return;
        }
        flush(pid, true);
    }

    // Reads the widget afresh (the events of other editors are not
    // trusted): the mirror tells what changed, after `before` runs. False when it could not be
    // read (`before` did not run).
    bool flush(pid_t pid, bool edited, const std::function<void()>& before = nullptr) {
        App* app = appOf(pid);
        if (!app) return false;
        app->flushScheduled = false;
        const auto editor = app->mirror->editor();
        std::optional<EditorMirror::Shown> shown;
        app->textTooLong = false;
        if (editor && !app->mirror->stale()) {
            AtspiAccessible* widget = resolve(*app, *editor);
            auto agreement = readAgreeing(*app, widget);
            // Edits told before the check are followed first, and told with
            // what it finds, after `before` (a few times: an editor typed
            // into all along is read whole instead).
            for (int catchUp = 0; catchUp < kCatchUps && agreement == Agreement::behind; ++catchUp) {
                catchingUp_ = true;
                handleWaitingEvents();
                catchingUp_ = false;
                app = appOf(pid);
                if (!app || app->mirror->editor() != editor || app->mirror->stale()) return false;
                ++app->bursts;
                app->flushScheduled = false;
                if (app->edits && app->edits->endBurst() != ReportedEdits::Outcome::nothing) app->editUnread = true;
                widget = resolve(*app, *editor);
                agreement = readAgreeing(*app, widget);
            }
            if (agreement == Agreement::agrees) {
                ++app->checks;
                shown = followedShown(*app);
            } else {
                if (app->edits && app->edits->known()) {
                    logger().info("Editor pid=%d: its text is read whole, its events disagree with it",
                                  static_cast<int>(pid));
                }
                if (auto read = readWidget(*app, widget)) shown = remember(*app, std::move(*read));
            }
        }
        if (app->textTooLong) {
            app->mirror->editorShowsTooLong(std::exchange(app->editUnread, false) || edited, before);
            return true;
        }
        if (!shown) {
            app->editUnread |= edited;
            if (app->edits) app->edits->forget();
            return false;
        }
        app->mirror->editorShows(std::move(*shown), std::exchange(app->editUnread, false), before);
        return true;
    }

    // The window system's news: the editor's frame is read again before its
    // followers are told.
    void reframe(pid_t pid, bool moved, bool resized) {
        App* app = appOf(pid);
        if (!app) return;
        if (auto editor = app->mirror->editor(); editor && !app->mirror->stale()) {
            storeFrame(*app, *editor, resolve(*app, *editor));
            AttributeValue parent;
            bool refresh = false;
            if (app->mirror->read(*editor, "AXParent", parent, refresh) == AXErrorCode::success) {
                if (const auto* element = std::get_if<Element>(&parent)) {
                    storeFrame(*app, idOf(*element), resolve(*app, idOf(*element)));
                }
            }
        }
        const Element application = makeElement(pid, 0);
        if (moved) post(application, "AXWindowMoved");
        if (resized) post(application, "AXWindowResized");
    }

    // --- Bus thread: a stale editor ------------------------------------------------

    // Asks the editor, without waiting, for something its main loop
    // answers (its application's role): the answer, however late, shows it
    // alive. One probe at a time; it waits as long as the editor is on the
    // bus.
    void probe(pid_t pid) {
        App* app = appOf(pid);
        DBusConnection* bus = atspi_get_a11y_bus();
        if (!app || app->probing || !bus || !app->root || !app->root->parent.app) return;
        DBusMessage* message = dbus_message_new_method_call(app->root->parent.app->bus_name, app->root->parent.path,
                                                            "org.a11y.atspi.Accessible", "GetRole");
        if (!message) return;
        DBusPendingCall* pending = nullptr;
        if (dbus_connection_send_with_reply(bus, message, &pending, DBUS_TIMEOUT_INFINITE) && pending) {
            app->probing = true;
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
        App* app = appOf(pid);
        if (!app) return;
        app->probing = false;
        if (answered && app->mirror->callAnswered()) lookAgain(pid);
    }

    // What the editor did while stale (focus, window, file, text) is read
    // again: its focus is announced afresh, so its followers read it all
    // again, and an edit made meanwhile is told as a keystroke's would be
    // once they have taken the focus in. It may be called inside a call:
    // the work waits for the next turn.
    void lookAgain(pid_t pid) {
        std::weak_ptr<Backend> weak = weak_from_this();
        bus_.post([weak, pid] {
            if (auto self = weak.lock()) self->tellFocusAgain(pid);
        });
        bus_.postAfter(50ms, [weak, pid] {
            if (auto self = weak.lock()) self->flush(pid, false);
        });
    }

    void tellFocusAgain(pid_t pid) {
        App* app = appOf(pid);
        if (!app || app->mirror->stale()) return;
        if (app->focusToJudge) {
            const uint64_t moved = *std::exchange(app->focusToJudge, std::nullopt);
            if (AtspiAccessible* source = resolve(*app, moved)) focusMoved(*app, source);
        }
        lookAtWindow(*app);
        app->mirror->tell(app->mirror->editor().value_or(0), "AXFocusedUIElementChanged");
    }

    // --- Bus thread: reading -------------------------------------------------------

    // Reads what the application asked for into the mirror; an unanswered
    // read keeps what was known.
    void fetch(pid_t pid, uint64_t id, const std::string& attribute) {
        App* app = appOf(pid);
        if (!app || !app->root || app->mirror->stale()) return;
        AttributeValue value;
        const auto code = copy(*app, id, attribute, value);
        if (code == AXErrorCode::cannotComplete) return;
        AttributeValue known;
        bool refresh = false;
        const bool changed = app->mirror->read(id, attribute, known, refresh) == AXErrorCode::success &&
                             (code != AXErrorCode::success || known != value);
        app->mirror->store(id, attribute, code, std::move(value));
        // The window's file read afresh names another file than its
        // followers last read (its title changed without the focus moving):
        // they are told, and read it again.
        if (changed && attribute == "AXDocument") post(makeElement(pid, id), "AXFocusedWindowChanged");
    }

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
            if (found || depth > kMaxSearchDepth || ++visited > kMaxSearchNodes || app.mirror->stale()) return;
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
            forEachChild(app, node, [&](AtspiAccessible* child) {
                visit(child, depth + 1);
                return !found;
            });
        };
        visit(window, 0);
        g_object_unref(window);
        return found;
    }

    // Calls `visit` with each child in turn (a reference it does not keep)
    // while it returns true; false when the children could not be read.
    template <class Visit>
    bool forEachChild(App& app, AtspiAccessible* node, Visit&& visit, int limit = -1) {
        Call countCall(app);
        const int count = atspi_accessible_get_child_count(node, &countCall.error);
        if (countCall.failed()) return false;
        for (int i = 0; i < count && (limit < 0 || i < limit); ++i) {
            Call childCall(app);
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &childCall.error);
            if (childCall.failed()) {
                if (child) g_object_unref(child);
                return false;
            }
            if (!child) continue;
            const bool more = visit(child);
            g_object_unref(child);
            if (!more) break;
        }
        return true;
    }

    int childCount(App& app, AtspiAccessible* node) {
        Call call(app);
        const int count = atspi_accessible_get_child_count(node, &call.error);
        return call.failed() ? 0 : count;
    }

    std::string nameOf(App& app, AtspiAccessible* node) {
        Call call(app);
        std::string name = takeString(atspi_accessible_get_name(node, &call.error));
        return call.failed() ? std::string() : name;
    }

    // For each ancestor from the parent upwards, its children's titles and
    // counts: "[\"[{title:A,childCount:2}, …]\", …]", at most kMaxAncestors
    // ancestors of kMaxChildren children, "…" standing for the rest.
    std::string describeAncestors(App& app, AtspiAccessible* widget) {
        std::string line = "[";
        AtspiAccessible* current = static_cast<AtspiAccessible*>(g_object_ref(widget));
        for (int level = 0;; ++level) {
            Call call(app);
            AtspiAccessible* parent = atspi_accessible_get_parent(current, &call.error);
            g_object_unref(current);
            if (call.failed() || !parent || app.mirror->stale()) {
                if (parent) g_object_unref(parent);
                break;
            }
            if (level > 0) line += ", ";
            if (level == kMaxAncestors) {
                line += "…";
                g_object_unref(parent);
                break;
            }
            std::string children = "[";
            int described = 0;
            forEachChild(
                app, parent,
                [&](AtspiAccessible* child) {
                    if (described++ > 0) children += ", ";
                    children += "{title:" + nameOf(app, child) +
                                ",childCount:" + std::to_string(childCount(app, child)) + "}";
                    return true;
                },
                kMaxChildren);
            if (childCount(app, parent) > kMaxChildren) children += ", …";
            line += "\"" + children + "]\"";
            current = parent;
        }
        return line + "]";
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
        Call call(app, Call::Length::search);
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
        AtspiAccessible* first = nullptr;
        AtspiAccessible* active = nullptr;
        forEachChild(app, app.root, [&](AtspiAccessible* child) {
            if (hasState(app, child, ATSPI_STATE_ACTIVE)) {
                active = static_cast<AtspiAccessible*>(g_object_ref(child));
                return false;
            }
            if (!first) first = static_cast<AtspiAccessible*>(g_object_ref(child));
            return true;
        });
        if (!active) return first;
        if (first) g_object_unref(first);
        return active;
    }

    // Nothing when it could not be read, or was not for its length
    // (`tooLong`). A long text is read in pieces, each answered in time; Qt
    // editors' pieces could split a character in two: theirs is read whole.
    std::optional<std::string> readText(App& app, AtspiText* text, bool& tooLong) {
        Call count(app);
        const int characters = atspi_text_get_character_count(text, &count.error);
        if (count.failed()) return std::nullopt;
        tooLong = static_cast<size_t>(std::max(characters, 0)) > chunked_read::kLongestFollowed;
        if (tooLong) return std::nullopt;
        auto readPiece = [&](size_t start, size_t end) -> std::optional<std::string> {
            Call read(app);
            std::string value = takeString(
                atspi_text_get_text(text, static_cast<int>(start), static_cast<int>(end), &read.error));
            if (read.failed()) return std::nullopt;
            return value;
        };
        auto whole = app.adapter->offsets == editors::OffsetUnit::utf16
                         ? readPiece(0, static_cast<size_t>(characters))
                         : chunked_read::readWhole(static_cast<size_t>(std::max(characters, 0)), readPiece);
        tooLong = whole && whole->size() > chunked_read::kLongestFollowed;
        if (tooLong) return std::nullopt;
        return whole;
    }

    std::optional<std::string> readText(App& app, AtspiText* text) {
        bool tooLong = false;
        return readText(app, text, tooLong);
    }

    // The selection, else the caret, in the editor's offsets.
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

    static Range toCharacters(const App& app, const std::string& text, std::pair<int, int> offsets) {
        using namespace text_offsets;
        const auto unit = app.adapter->offsets;
        const auto start = graphemeOfOffset(text, static_cast<size_t>(std::max(offsets.first, 0)), unit);
        // A caret (the usual case, at each key) costs one walk of the text.
        const auto end = offsets.second == offsets.first
                             ? start
                             : graphemeOfOffset(text, static_cast<size_t>(std::max(offsets.second, 0)), unit);
        return Range{static_cast<int64_t>(start), static_cast<int64_t>(end - start)};
    }

    // The widget's text and selection as it shows them now, in the
    // editor's offsets.
    std::optional<ReportedEdits::Shown> readWidget(App& app, AtspiAccessible* widget) {
        if (!widget) return std::nullopt;
        AtspiText* text = interfaceOf(app, widget, atspi_accessible_get_text_iface);
        if (!text) return std::nullopt;
        std::optional<ReportedEdits::Shown> read;
        bool tooLong = false;
        bringInEvents(app);
        if (auto whole = readText(app, text, tooLong)) {
            if (auto selection = readSelection(app, text)) {
                read.emplace(ReportedEdits::Shown{std::move(*whole), *selection});
            }
        }
        g_object_unref(text);
        app.textTooLong = tooLong;
        return read;
    }

    // An editor followed from its events is asked only what confirms them:
    // its length, the text around the caret and the selection, instead of
    // its whole text. `differs` too when nothing was followed; `behind` when
    // events the editor sent before were not followed yet.
    enum class Agreement { agrees, differs, behind };
    Agreement readAgreeing(App& app, AtspiAccessible* widget) {
        if (!widget || !app.edits || !app.edits->known()) return Agreement::differs;
        AtspiText* text = interfaceOf(app, widget, atspi_accessible_get_text_iface);
        if (!text) return Agreement::differs;
        bringInEvents(app);
        bool agreed = false;
        Call count(app);
        const int characters = atspi_text_get_character_count(text, &count.error);
        if (!waitingEvents_.empty()) {
            g_object_unref(text);
            return Agreement::behind;
        }
        // The events handled so far are in what is known; later ones are
        // followed after.
        const uint64_t covered = eventsReceived_;
        std::optional<std::pair<int, int>> selection;
        if (!count.failed()) selection = readSelection(app, text);
        if (selection) {
            const int start = std::clamp(selection->first - kAgreeingWindow, 0, characters);
            const int end = std::clamp(selection->second + kAgreeingWindow, start, characters);
            Call read(app);
            const std::string window = takeString(atspi_text_get_text(text, start, end, &read.error));
            agreed = !read.failed() &&
                     app.edits->agrees(static_cast<size_t>(characters), static_cast<size_t>(start), window);
        }
        g_object_unref(text);
        if (agreed) app.edits->confirm(*selection, covered);
        return agreed ? Agreement::agrees : Agreement::differs;
    }

    // The events the editor sent before a read may not have reached the
    // library yet while the read's answers do (they come over a connection
    // of their own, the events through the bus): a ping through the bus is
    // answered after them, and they are handed over, to reach receive() with
    // the answer to the read's first call and count among what the read
    // holds, instead of being followed again after it.
    void bringInEvents(App& app) {
        DBusConnection* bus = atspi_get_a11y_bus();
        if (!bus || !app.root || !app.root->parent.app) return;
        if (DBusMessage* ping = dbus_message_new_method_call(app.root->parent.app->bus_name, "/",
                                                             "org.freedesktop.DBus.Peer", "Ping")) {
            Call call(app);
            DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, ping, timeoutMs, nullptr);
            call.failed(reply != nullptr);
            if (reply) dbus_message_unref(reply);
            dbus_message_unref(ping);
        }
        while (dbus_connection_dispatch(bus) == DBUS_DISPATCH_DATA_REMAINS) {
        }
    }

    static EditorMirror::Shown shownOf(const App& app, const ReportedEdits::Shown& known) {
        return {known.text, toCharacters(app, known.text, known.selection)};
    }

    // What the editor's events have it show.
    static EditorMirror::Shown followedShown(const App& app) {
        const auto& known = *app.edits->known();
        if (!app.edits->plain()) return shownOf(app, known);
        // As toCharacters has it: an offset past the end is the end.
        const auto size = static_cast<int64_t>(known.text.size());
        const int64_t start = std::clamp<int64_t>(known.selection.first, 0, size);
        const int64_t end = std::clamp<int64_t>(known.selection.second, start, size);
        return {known.text, Range{start, end - start}};
    }

    std::optional<EditorMirror::Shown> readShown(App& app, AtspiAccessible* widget) {
        auto read = readWidget(app, widget);
        return read ? std::optional(shownOf(app, *read)) : std::nullopt;
    }

    // The editor widget as just read: an editor that reports its edits has
    // them followed from here, the events received until now being in it.
    EditorMirror::Shown remember(App& app, ReportedEdits::Shown read) {
        auto shown = shownOf(app, read);
        if (app.edits) {
            app.edits->read(std::move(read), eventsReceived_);
            ++app.checks;
        }
        return shown;
    }

    std::optional<std::pair<Point, Size>> frameOf(App& app, AtspiAccessible* accessible) {
        if (!accessible) return std::nullopt;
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

    AXErrorCode copy(App& app, uint64_t id, std::string_view attribute, AttributeValue& value) {
        const bool isApplication = id == 0;
        AtspiAccessible* accessible = resolve(app, id);
        if (!accessible) return AXErrorCode::invalidUIElement;

        if (attribute == "AXFocusedUIElement" && isApplication) {
            if (auto editor = app.mirror->editor()) {
                value = makeElement(app.pid, *editor);
                return AXErrorCode::success;
            }
            const auto editor = searchFocusedEditor(app);
            if (editor) adopt(app, editor, resolve(app, *editor));
            value = editor ? AttributeValue(makeElement(app.pid, *editor)) : AttributeValue();
            return AXErrorCode::success;
        }
        // Only an editor that accepts through a menu item is asked for its
        // menus: the others would pay for a search that finds nothing.
        const bool hasTool = app.adapter->acceptance == editors::AcceptanceRoute::externalTool;
        if (attribute == "AXExternalToolItem" && isApplication && hasTool) return externalToolItem(app, value);
        if (attribute == "AXMenuBar" && isApplication && hasTool) {
            AtspiAccessible* bar = menuBar(app);
            value = bar ? AttributeValue(elementOf(app, bar)) : AttributeValue();
            return AXErrorCode::success;
        }
        if (attribute == "AXFocusedWindow" && isApplication) {
            AtspiAccessible* window = activeWindow(app);
            value = window ? AttributeValue(elementOf(app, window)) : AttributeValue();
            return AXErrorCode::success;
        }
        if (attribute == "AXChildren" || (attribute == "AXWindows" && isApplication)) {
            std::vector<Element> children;
            const bool read = forEachChild(app, accessible, [&](AtspiAccessible* child) {
                children.push_back(makeElement(app.pid, idFor(app, child)));
                return true;
            });
            if (!read) return AXErrorCode::cannotComplete;
            value = std::move(children);
            return AXErrorCode::success;
        }
        if (attribute == "AXParent") {
            if (isApplication) {
                value = AttributeValue();
                return AXErrorCode::success;
            }
            Call call(app);
            AtspiAccessible* parent = atspi_accessible_get_parent(accessible, &call.error);
            if (call.failed()) {
                if (parent) g_object_unref(parent);
                return AXErrorCode::cannotComplete;
            }
            value = parent ? AttributeValue(elementOf(app, parent)) : AttributeValue();
            return AXErrorCode::success;
        }
        Call roleCall(app);
        const AtspiRole role = atspi_accessible_get_role(accessible, &roleCall.error);
        if (roleCall.failed()) return AXErrorCode::cannotComplete;
        if (attribute == "AXRole") {
            value = roleName(role);
            return AXErrorCode::success;
        }
        if (attribute == "AXTitle") {
            Call call(app);
            value = takeString(atspi_accessible_get_name(accessible, &call.error));
            return call.failed() ? AXErrorCode::cannotComplete : AXErrorCode::success;
        }
        if (attribute == "AXDescription") {
            if (!isApplication && editors::isEditorWidget(traitsOf(app, accessible, role))) {
                value = std::string("Source Editor");
                return AXErrorCode::success;
            }
            Call call(app);
            value = takeString(atspi_accessible_get_description(accessible, &call.error));
            return call.failed() ? AXErrorCode::cannotComplete : AXErrorCode::success;
        }
        if (attribute == "AXEnabled") {
            value = hasState(app, accessible, ATSPI_STATE_ENABLED);
            return AXErrorCode::success;
        }
        if (attribute == "AXFocused") {
            value = hasState(app, accessible, ATSPI_STATE_FOCUSED);
            return AXErrorCode::success;
        }
        if (attribute == "AXDocument") {
            if (role != ATSPI_ROLE_FRAME && role != ATSPI_ROLE_WINDOW) return AXErrorCode::attributeUnsupported;
            Call call(app);
            const std::string title = takeString(atspi_accessible_get_name(accessible, &call.error));
            if (call.failed()) return AXErrorCode::cannotComplete;
            const auto home = platform::homeFolder();
            auto path = editors::filePathFromTitle(*app.adapter, title, home ? home->string() : "");
            value = path ? AttributeValue(fileURL(*path)) : AttributeValue();
            return AXErrorCode::success;
        }
        if (attribute == "AXPosition" || attribute == "AXSize") {
            auto frame = frameOf(app, accessible);
            if (!frame) return AXErrorCode::cannotComplete;
            value = attribute == "AXPosition" ? AXValue::point(frame->first) : AXValue::size(frame->second);
            return AXErrorCode::success;
        }
        if (attribute == "AXValue" || attribute == "AXSelectedTextRange" || attribute == "AXSelectedText") {
            auto shown = readShown(app, accessible);
            if (!shown) return AXErrorCode::cannotComplete;
            const Range range = shown->selection;
            if (attribute == "AXValue") {
                value = std::move(shown->text);
            } else if (attribute == "AXSelectedTextRange") {
                value = AXValue::range(range);
            } else {
                value = std::string(platform::text::graphemeSlice(shown->text, static_cast<size_t>(range.location),
                                                                  static_cast<size_t>(range.length)));
            }
            return AXErrorCode::success;
        }
        return AXErrorCode::attributeUnsupported;
    }

    // The menu bar of the active window, a direct child of it.
    AtspiAccessible* menuBar(App& app) {
        AtspiAccessible* window = activeWindow(app);
        if (!window) return nullptr;
        AtspiAccessible* found = nullptr;
        forEachChild(app, window, [&](AtspiAccessible* child) {
            Call roleCall(app);
            if (atspi_accessible_get_role(child, &roleCall.error) == ATSPI_ROLE_MENU_BAR && !roleCall.failed()) {
                found = static_cast<AtspiAccessible*>(g_object_ref(child));
            }
            return found == nullptr;
        });
        g_object_unref(window);
        return found;
    }

    // The first child titled so, or (unless directOnly) descendant: the
    // direct children first, then each child's subtree in order. A new
    // reference.
    AtspiAccessible* titled(App& app, AtspiAccessible* node, std::string_view title, bool directOnly, int& visited) {
        std::vector<AtspiAccessible*> children;
        AtspiAccessible* found = nullptr;
        forEachChild(app, node, [&](AtspiAccessible* child) {
            if (++visited > kMaxSearchNodes) return false;
            if (nameOf(app, child) == title) {
                found = static_cast<AtspiAccessible*>(g_object_ref(child));
                return false;
            }
            if (!directOnly) children.push_back(static_cast<AtspiAccessible*>(g_object_ref(child)));
            return true;
        });
        for (AtspiAccessible* child : children) {
            if (!found) found = titled(app, child, title, false, visited);
            g_object_unref(child);
        }
        return found;
    }

    // The external tool's menu item: kept while it is there and enabled,
    // else found again by walking the menus (a second or two in Kate).
    AXErrorCode externalToolItem(App& app, AttributeValue& value) {
        if (app.toolItem) {
            if (AtspiAccessible* kept = resolve(app, *app.toolItem); kept && hasState(app, kept, ATSPI_STATE_ENABLED)) {
                app.mirror->store(*app.toolItem, "AXEnabled", AXErrorCode::success, true);
                value = makeElement(app.pid, *app.toolItem);
                return AXErrorCode::success;
            }
        }
        if (app.mirror->stale()) return AXErrorCode::cannotComplete;
        AtspiAccessible* current = menuBar(app);
        bool first = true;
        int visited = 0;
        for (std::string_view title : editors::kExternalToolMenuPath) {
            if (!current) break;
            AtspiAccessible* next = titled(app, current, title, first, visited);
            g_object_unref(current);
            current = next;
            first = false;
        }
        if (app.mirror->stale()) {
            if (current) g_object_unref(current);
            return AXErrorCode::cannotComplete;
        }
        logger().info("Editor pid=%d: its external tool's item found=%{bool}d", static_cast<int>(app.pid),
                      current != nullptr);
        app.toolItem.reset();
        if (!current) {
            value = AttributeValue();
            return AXErrorCode::success;
        }
        const Element item = elementOf(app, current);
        app.toolItem = idOf(item);
        app.mirror->store(*app.toolItem, "AXEnabled", AXErrorCode::success,
                          hasState(app, resolve(app, *app.toolItem), ATSPI_STATE_ENABLED));
        value = item;
        return AXErrorCode::success;
    }

    // --- Bus thread: writing ---------------------------------------------------------

    AXErrorCode writeNow(const Element& element, const std::vector<AttributeWrite>& writes,
                         const std::optional<std::string>& whileValueIs) {
        atspi_set_timeout(timeoutMs = kWriteTimeoutMs, kWriteTimeoutMs);
        const auto code = writeWaited(element, writes, whileValueIs);
        atspi_set_timeout(timeoutMs = kLibraryTimeoutMs, kLibraryTimeoutMs);
        return code;
    }

    AXErrorCode writeWaited(const Element& element, const std::vector<AttributeWrite>& writes,
                            const std::optional<std::string>& whileValueIs) {
        App* app = appOf(element.pid());
        if (!app || !app->root || app->mirror->stale()) return AXErrorCode::cannotComplete;
        AtspiAccessible* accessible = resolve(*app, idOf(element));
        if (!accessible) return AXErrorCode::invalidUIElement;
        AtspiText* text = interfaceOf(*app, accessible, atspi_accessible_get_text_iface);
        if (!text) return app->mirror->stale() ? AXErrorCode::cannotComplete : AXErrorCode::attributeUnsupported;
        AXErrorCode code = AXErrorCode::success;
        // The text as read for this write, kept while only the selection
        // changes: a long text is read once, not once per step.
        std::optional<std::string> whole;
        if (whileValueIs) {
            whole = readText(*app, text);
            if (!whole) {
                code = AXErrorCode::cannotComplete;
            } else if (*whole != *whileValueIs) {
                code = AXErrorCode::failure;
            }
        }
        for (size_t i = 0; i < writes.size() && code == AXErrorCode::success; ++i) {
            const auto& change = writes[i];
            const bool replacedNext = i + 1 < writes.size() && writes[i + 1].attribute == "AXSelectedText";
            if (change.attribute == "AXSelectedTextRange" && replacedNext) {
                // A range and its replacement are written over the range
                // itself: GNOME Text Editor never answers a request to select.
                code = replaceRange(*app, accessible, text, change.value, writes[++i].value, whole);
                whole.reset();
            } else if (change.attribute == "AXSelectedTextRange") {
                code = select(*app, text, change.value, whole);
            } else if (change.attribute == "AXSelectedText") {
                code = replaceSelection(*app, accessible, text, change.value);
                whole.reset();
            } else {
                code = AXErrorCode::attributeUnsupported;
            }
        }
        g_object_unref(text);
        return code;
    }

    AXErrorCode performNow(const Element& element, const std::string& action) {
        App* app = appOf(element.pid());
        if (!app || !app->root || app->mirror->stale()) return AXErrorCode::cannotComplete;
        AtspiAccessible* accessible = resolve(*app, idOf(element));
        if (!accessible) return AXErrorCode::invalidUIElement;
        if (action != "AXPress") return AXErrorCode::actionUnsupported;
        atspi_set_timeout(timeoutMs = kWriteTimeoutMs, kWriteTimeoutMs);
        const auto code = press(*app, accessible);
        atspi_set_timeout(timeoutMs = kLibraryTimeoutMs, kLibraryTimeoutMs);
        return code;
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

    // The editor's offsets of a range of characters of the text, read now
    // unless it is known.
    AXErrorCode offsetsOf(App& app, AtspiText* text, const AttributeValue& value, std::optional<std::string>& whole,
                          std::pair<int, int>& offsets) {
        const auto* packed = std::get_if<AXValue>(&value);
        auto range = packed ? packed->asRange() : std::nullopt;
        if (!range || range->location < 0 || range->length < 0) return AXErrorCode::illegalArgument;
        if (!whole) whole = readText(app, text);
        if (!whole) return AXErrorCode::cannotComplete;
        using text_offsets::offsetOfGrapheme;
        const auto unit = app.adapter->offsets;
        offsets.first = static_cast<int>(offsetOfGrapheme(*whole, static_cast<size_t>(range->location), unit));
        offsets.second =
            static_cast<int>(offsetOfGrapheme(*whole, static_cast<size_t>(range->location + range->length), unit));
        return AXErrorCode::success;
    }

    // Selects a range of characters (a caret when empty) of the text.
    AXErrorCode select(App& app, AtspiText* text, const AttributeValue& value, std::optional<std::string>& whole) {
        std::pair<int, int> offsets;
        const auto code = offsetsOf(app, text, value, whole, offsets);
        return code == AXErrorCode::success ? setSelection(app, text, offsets.first, offsets.second) : code;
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
        auto selection = readSelection(app, text);
        if (!selection) return AXErrorCode::cannotComplete;
        return replaceOffsets(app, accessible, text, *selection, value);
    }

    // Replaces a range of characters of the text, then puts the caret after
    // the new text.
    AXErrorCode replaceRange(App& app, AtspiAccessible* accessible, AtspiText* text, const AttributeValue& range,
                             const AttributeValue& value, std::optional<std::string>& whole) {
        std::pair<int, int> offsets;
        const auto code = offsetsOf(app, text, range, whole, offsets);
        return code == AXErrorCode::success ? replaceOffsets(app, accessible, text, offsets, value) : code;
    }

    AXErrorCode replaceOffsets(App& app, AtspiAccessible* accessible, AtspiText* text,
                               const std::pair<int, int>& selection, const AttributeValue& value) {
        const auto* replacement = std::get_if<std::string>(&value);
        if (!replacement) return AXErrorCode::illegalArgument;
        AtspiEditableText* editable = interfaceOf(app, accessible, atspi_accessible_get_editable_text_iface);
        if (!editable) return AXErrorCode::attributeUnsupported;
        AXErrorCode code = AXErrorCode::success;
        if (selection.second > selection.first) {
            Call remove(app);
            atspi_editable_text_delete_text(editable, selection.first, selection.second, &remove.error);
            if (remove.failed()) code = AXErrorCode::cannotComplete;
        }
        if (code == AXErrorCode::success && !replacement->empty()) {
            // The length is in bytes: a count of characters would cut
            // multi-byte text short.
            Call insert(app);
            atspi_editable_text_insert_text(editable, selection.first, replacement->c_str(),
                                            static_cast<gint>(replacement->size()), &insert.error);
            if (insert.failed()) code = AXErrorCode::cannotComplete;
        }
        g_object_unref(editable);
        if (code != AXErrorCode::success) return code;
        const int after =
            selection.first + static_cast<int>(text_offsets::unitCount(*replacement, app.adapter->offsets));
        return setSelection(app, text, after, after);
    }

    const WindowOrigin windowOrigin_;
    BusThread bus_;

    // Any thread.
    std::mutex mutex_;  // guards the two below
    std::map<pid_t, std::shared_ptr<EditorMirror>> mirrors_;
    std::set<std::tuple<pid_t, uint64_t, std::string>> readsAsked_;

    // The bus thread only.
    std::unique_ptr<KeyboardFocus> keyboardFocus_;  // none without an X server
    std::map<pid_t, App> apps_;
    std::deque<std::pair<AtspiEvent*, uint64_t>> waitingEvents_;  // each one a copy of its own, and its number
    uint64_t eventsReceived_ = 0;
    bool catchingUp_ = false;  // a check follows the events it found waiting
    bool waitingEventsScheduled_ = false;
};

// Lives until the process ends: its thread may be inside a call then.
Backend* backend = nullptr;

}  // namespace

void start(WindowOrigin windowOrigin) {
    if (backend) return;
    auto instance = std::make_shared<Backend>(std::move(windowOrigin));
    backend = (new std::shared_ptr<Backend>(instance))->get();
    installApplicationBackend(instance);
    instance->start();
}

void windowChanged(pid_t pid, bool moved, bool resized) {
    if (backend) backend->windowChanged(pid, moved, resized);
}

}  // namespace platform::ax::atspi
