// The editors' events on the bus thread: focus, windows and text changes,
// the bursts of events one keystroke makes, and the widget read afresh
// once a burst is over.
#include <atspi/atspi.h>

#include <utility>

#include "platform/ax/atspi_bus_side.hpp"

namespace platform::ax::atspi {

// An event that comes while a call is under way waits for the next turn,
// and so does every later one until those before it are handled: the
// events keep their order, and a handler never runs inside a call.
void BusSide::receive(AtspiEvent* event) {
    const uint64_t number = ++eventsReceived_;
    if (Call::underWay == 0 && waitingEvents_.empty()) return handle(event, number);
    waitingEvents_.emplace_back(static_cast<AtspiEvent*>(g_boxed_copy(ATSPI_TYPE_EVENT, event)), number);
    if (std::exchange(waitingEventsScheduled_, true)) return;
    bus_.post([self = shared_from_this()] { self->handleWaitingEvents(); });
}


void BusSide::handleWaitingEvents() {
    while (!waitingEvents_.empty()) {
        auto [event, number] = waitingEvents_.front();
        waitingEvents_.pop_front();
        handle(event, number);
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }
    waitingEventsScheduled_ = false;
}

// `number`: the event's place in the order they were received.
void BusSide::handle(AtspiEvent* event, uint64_t number) {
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


void BusSide::focusMoved(App& app, AtspiAccessible* source) {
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
void BusSide::adopt(App& app, std::optional<uint64_t> editor, AtspiAccessible* source) {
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
void BusSide::describeEditor(App& app, uint64_t id, AtspiAccessible* widget) {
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


void BusSide::storeFrame(App& app, uint64_t id, AtspiAccessible* accessible) {
    if (auto frame = frameOf(app, accessible)) {
        app.mirror->store(id, "AXPosition", AXErrorCode::success, AXValue::point(frame->first));
        app.mirror->store(id, "AXSize", AXErrorCode::success, AXValue::size(frame->second));
    }
}

// The active window and its file.
void BusSide::lookAtWindow(App& app) {
    if (app.mirror->stale()) return;
    AtspiAccessible* window = activeWindow(app);
    if (!window) return;
    const Element element = elementOf(app, window);
    app.mirror->store(0, "AXFocusedWindow", AXErrorCode::success, element);
    fetch(app.pid, idOf(element), "AXDocument");
}


void BusSide::scheduleFlush(App& app) {
    if (std::exchange(app.flushScheduled, true)) return;
    std::weak_ptr<BusSide> weak = weak_from_this();
    bus_.postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(kEventBurst),
                   [weak, pid = app.pid, burst = ++app.bursts] {
                       if (auto self = weak.lock()) self->endBurst(pid, burst);
                   });
}


void BusSide::followEdit(ReportedEdits& edits, const AtspiEvent& event, uint64_t number) {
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
void BusSide::endBurst(pid_t pid, uint64_t burst) {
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
        std::weak_ptr<BusSide> weak = weak_from_this();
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
bool BusSide::flush(pid_t pid, bool edited, const std::function<void()>& before) {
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
void BusSide::reframe(pid_t pid, bool moved, bool resized) {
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

// The editor widget is read as its edit's events would have it read:
// its followers hear of what changed. Nothing else lags behind.
void BusSide::readAfresh(const Element& element, std::function<void()> done) {
    const App* app = appOf(element.pid());
    if (app && app->mirror->editor() == idOf(element)) flush(element.pid(), false);
    done();
}

}  // namespace platform::ax::atspi
