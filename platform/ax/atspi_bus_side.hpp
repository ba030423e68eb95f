#pragma once
// What the bus thread alone keeps of the editors it follows, and the work
// it does on them. Only the bus thread's own files include this header:
// the rest of the process reaches it through BusRequests
// (atspi_requests.hpp), posted to the bus thread.
//
// Its work is kept by job, one file each:
//   atspi_connection.cpp  the connection and the applications joined to it
//   atspi_events.cpp      the editors' events and the bursts they make
//   atspi_liveness.cpp    a stale editor, probed until it answers
//   atspi_reading.cpp     text, selection, frames and attributes read
//   atspi_search.cpp      the element tree: the focused editor searched,
//                         windows, states and ancestors
//   atspi_writing.cpp     selection and replacement written
//   atspi_actions.cpp     actions, and the external tool's menu item
#include <atspi/atspi.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ax/application_backend.hpp"
#include "platform/ax/atspi_requests.hpp"
#include "platform/ax/bus_thread.hpp"
#include "platform/ax/editor_mirror.hpp"
#include "platform/ax/editors.hpp"
#include "platform/ax/keyboard_focus.hpp"
#include "platform/ax/reported_edits.hpp"
#include "platform/core/logger.hpp"

namespace platform::ax::atspi {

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

const Logger& logger();

inline std::string takeString(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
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
        ++underWay;
    }
    ~Call() {
        if (!judged_) judge(true);
        --underWay;
        g_clear_error(&error);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // True when the call failed; ask right after it. `gotResult` is false
    // for a call that reports no error and returned nothing.
    bool failed(bool gotResult = true) { return !judge(gotResult); }

    GError* error = nullptr;

    // Calls under way. The library hands over the events that came
    // meanwhile before a call returns, so a handler may run inside a call.
    static inline int underWay = 0;
    // The library's time-out for the calls being made now.
    static inline int timeoutMs = kLibraryTimeoutMs;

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

class BusSide final : public BusRequests, protected ServedElements, public std::enable_shared_from_this<BusSide> {
public:
    BusSide(BusThread& bus, WindowOrigin windowOrigin) : windowOrigin_(std::move(windowOrigin)), bus_(bus) {}

    // The connection and the applications (atspi_connection.cpp).
    void connect() override;
    void add(pid_t pid, const editors::EditorAdapter* adapter, std::shared_ptr<EditorMirror> mirror) override;
    void forget(pid_t pid) override;
    void joinIfDue(pid_t pid) override;
    // Events (atspi_events.cpp).
    void readAfresh(const Element& element, std::function<void()> done) override;
    void reframe(pid_t pid, bool moved, bool resized) override;
    // Reading (atspi_reading.cpp).
    void fetch(pid_t pid, uint64_t id, const std::string& attribute) override;
    // Writing (atspi_writing.cpp) and actions (atspi_actions.cpp).
    void write(const Element& element, std::vector<AttributeWrite> writes, std::optional<std::string> whileValueIs,
               std::optional<std::string> thenValueIs, Completion done) override;
    void perform(const Element& element, std::string action, Completion done) override;

private:
    // --- the connection and the applications ---
    static void onEvent(AtspiEvent* event, void* data);
    App* appOf(pid_t pid);
    void keepJoining(pid_t pid);
    bool join(App& app);
    static void requireServedHere(const App& app);
    App* appOfSource(AtspiAccessible* source);
    AtspiAccessible* resolve(App& app, uint64_t id);
    uint64_t idFor(App& app, AtspiAccessible* accessible);
    Element elementOf(App& app, AtspiAccessible* accessible);

    // --- events ---
    void receive(AtspiEvent* event);
    void handleWaitingEvents();
    void handle(AtspiEvent* event, uint64_t number);
    void focusMoved(App& app, AtspiAccessible* source);
    void adopt(App& app, std::optional<uint64_t> editor, AtspiAccessible* source);
    void describeEditor(App& app, uint64_t id, AtspiAccessible* widget);
    void storeFrame(App& app, uint64_t id, AtspiAccessible* accessible);
    void lookAtWindow(App& app);
    void scheduleFlush(App& app);
    static void followEdit(ReportedEdits& edits, const AtspiEvent& event, uint64_t number);
    void endBurst(pid_t pid, uint64_t burst);
    bool flush(pid_t pid, bool edited, const std::function<void()>& before = nullptr);

    // --- a stale editor ---
    void probe(pid_t pid);
    void probeEnded(pid_t pid, bool answered);
    void lookAgain(pid_t pid);
    void tellFocusAgain(pid_t pid);

    // --- reading ---
    std::optional<std::string> readText(App& app, AtspiText* text, bool& tooLong);
    std::optional<std::string> readText(App& app, AtspiText* text);
    std::optional<std::pair<int, int>> readSelection(App& app, AtspiText* text);
    static Range toCharacters(const App& app, const std::string& text, std::pair<int, int> offsets);
    std::optional<ReportedEdits::Shown> readWidget(App& app, AtspiAccessible* widget);
    enum class Agreement { agrees, differs, behind };
    Agreement readAgreeing(App& app, AtspiAccessible* widget);
    void bringInEvents(App& app);
    static EditorMirror::Shown shownOf(const App& app, const ReportedEdits::Shown& known);
    static EditorMirror::Shown followedShown(const App& app);
    std::optional<EditorMirror::Shown> readShown(App& app, AtspiAccessible* widget);
    EditorMirror::Shown remember(App& app, ReportedEdits::Shown read);
    std::optional<std::pair<Point, Size>> frameOf(App& app, AtspiAccessible* accessible);
    static std::string roleName(AtspiRole role);
    AXErrorCode copy(App& app, uint64_t id, std::string_view attribute, AttributeValue& value);

    // --- the element tree ---
    static editors::WidgetTraits traitsOf(App& app, AtspiAccessible* accessible, AtspiRole role);
    static bool hasState(App& app, AtspiAccessible* accessible, AtspiStateType state);
    bool isEditorWidget(App& app, AtspiAccessible* accessible);
    std::optional<uint64_t> searchFocusedEditor(App& app);
    template <class Visit>
    bool forEachChild(App& app, AtspiAccessible* node, Visit&& visit, int limit = -1);
    int childCount(App& app, AtspiAccessible* node);
    std::string nameOf(App& app, AtspiAccessible* node);
    std::string describeAncestors(App& app, AtspiAccessible* widget);
    std::optional<uint64_t> askFocusedEditor(App& app, AtspiAccessible* window);
    AtspiAccessible* activeWindow(App& app);

    // --- writing ---
    static void tell(Completion done, AXErrorCode code);
    AXErrorCode writeNow(const Element& element, const std::vector<AttributeWrite>& writes,
                         const std::optional<std::string>& whileValueIs);
    AXErrorCode writeWaited(const Element& element, const std::vector<AttributeWrite>& writes,
                            const std::optional<std::string>& whileValueIs);
    AXErrorCode offsetsOf(App& app, AtspiText* text, const AttributeValue& value, std::optional<std::string>& whole,
                          std::pair<int, int>& offsets);
    AXErrorCode select(App& app, AtspiText* text, const AttributeValue& value, std::optional<std::string>& whole);
    AXErrorCode setSelection(App& app, AtspiText* text, int start, int end);
    AXErrorCode replaceSelection(App& app, AtspiAccessible* accessible, AtspiText* text, const AttributeValue& value);
    AXErrorCode replaceRange(App& app, AtspiAccessible* accessible, AtspiText* text, const AttributeValue& range,
                             const AttributeValue& value, std::optional<std::string>& whole);
    AXErrorCode replaceOffsets(App& app, AtspiAccessible* accessible, AtspiText* text,
                               const std::pair<int, int>& selection, const AttributeValue& value);

    // --- actions and the external tool ---
    AXErrorCode performNow(const Element& element, const std::string& action);
    static AXErrorCode press(App& app, AtspiAccessible* accessible);
    AtspiAccessible* menuBar(App& app);
    AtspiAccessible* titled(App& app, AtspiAccessible* node, std::string_view title, bool directOnly, int& visited);
    AXErrorCode externalToolItem(App& app, AttributeValue& value);

    const WindowOrigin windowOrigin_;
    BusThread& bus_;
    std::unique_ptr<KeyboardFocus> keyboardFocus_;  // none without an X server
    std::map<pid_t, App> apps_;
    std::deque<std::pair<AtspiEvent*, uint64_t>> waitingEvents_;  // each one a copy of its own, and its number
    uint64_t eventsReceived_ = 0;
    bool catchingUp_ = false;  // a check follows the events it found waiting
    bool waitingEventsScheduled_ = false;
};


// Calls `visit` with each child in turn (a reference it does not keep)
// while it returns true; false when the children could not be read.
template <class Visit>
bool BusSide::forEachChild(App& app, AtspiAccessible* node, Visit&& visit, int limit) {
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

}  // namespace platform::ax::atspi
