// Reading an editor on the bus thread: its text and selection (converted
// to characters), frames, and the attributes the application asks for.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <algorithm>

#include "platform/ax/atspi_bus_side.hpp"
#include "platform/ax/chunked_read.hpp"
#include "platform/ax/text_offsets.hpp"
#include "platform/core/text.hpp"
#include "platform/core/user_folders.hpp"

namespace platform::ax::atspi {

namespace {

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

}  // namespace

// Reads what the application asked for into the mirror; an unanswered
// read keeps what was known.
void BusSide::fetch(pid_t pid, uint64_t id, const std::string& attribute) {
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

// Nothing when it could not be read, or was not for its length
// (`tooLong`). A long text is read in pieces, each answered in time; Qt
// editors' pieces could split a character in two: theirs is read whole.
std::optional<std::string> BusSide::readText(App& app, AtspiText* text, bool& tooLong) {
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


std::optional<std::string> BusSide::readText(App& app, AtspiText* text) {
    bool tooLong = false;
    return readText(app, text, tooLong);
}

// The selection, else the caret, in the editor's offsets.
std::optional<std::pair<int, int>> BusSide::readSelection(App& app, AtspiText* text) {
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


Range BusSide::toCharacters(const App& app, const std::string& text, std::pair<int, int> offsets) {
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
std::optional<ReportedEdits::Shown> BusSide::readWidget(App& app, AtspiAccessible* widget) {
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
BusSide::Agreement BusSide::readAgreeing(App& app, AtspiAccessible* widget) {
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
void BusSide::bringInEvents(App& app) {
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!bus || !app.root || !app.root->parent.app) return;
    if (DBusMessage* ping = dbus_message_new_method_call(app.root->parent.app->bus_name, "/",
                                                         "org.freedesktop.DBus.Peer", "Ping")) {
        Call call(app);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, ping, Call::timeoutMs, nullptr);
        call.failed(reply != nullptr);
        if (reply) dbus_message_unref(reply);
        dbus_message_unref(ping);
    }
    while (dbus_connection_dispatch(bus) == DBUS_DISPATCH_DATA_REMAINS) {
    }
}


EditorMirror::Shown BusSide::shownOf(const App& app, const ReportedEdits::Shown& known) {
    return {known.text, toCharacters(app, known.text, known.selection)};
}

// What the editor's events have it show.
EditorMirror::Shown BusSide::followedShown(const App& app) {
    const auto& known = *app.edits->known();
    if (!app.edits->plain()) return shownOf(app, known);
    // As toCharacters has it: an offset past the end is the end.
    const auto size = static_cast<int64_t>(known.text.size());
    const int64_t start = std::clamp<int64_t>(known.selection.first, 0, size);
    const int64_t end = std::clamp<int64_t>(known.selection.second, start, size);
    return {known.text, Range{start, end - start}};
}


std::optional<EditorMirror::Shown> BusSide::readShown(App& app, AtspiAccessible* widget) {
    auto read = readWidget(app, widget);
    return read ? std::optional(shownOf(app, *read)) : std::nullopt;
}

// The editor widget as just read: an editor that reports its edits has
// them followed from here, the events received until now being in it.
EditorMirror::Shown BusSide::remember(App& app, ReportedEdits::Shown read) {
    auto shown = shownOf(app, read);
    if (app.edits) {
        app.edits->read(std::move(read), eventsReceived_);
        ++app.checks;
    }
    return shown;
}


std::optional<std::pair<Point, Size>> BusSide::frameOf(App& app, AtspiAccessible* accessible) {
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


std::string BusSide::roleName(AtspiRole role) {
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


AXErrorCode BusSide::copy(App& app, uint64_t id, std::string_view attribute, AttributeValue& value) {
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

}  // namespace platform::ax::atspi
