// Writing an editor's selection and text on the bus thread, each write
// waited for as long as a slow editor needs; the writer is told on the main
// queue.
#include <atspi/atspi.h>

#include "platform/ax/atspi_bus_side.hpp"
#include "platform/ax/text_offsets.hpp"
#include "platform/core/main_queue.hpp"

namespace platform::ax::atspi {

void BusSide::write(const Element& element, std::vector<AttributeWrite> writes, std::optional<std::string> whileValueIs,
                    std::optional<std::string> thenValueIs, Completion done) {
    auto code = writeNow(element, writes, whileValueIs);
    // The writer hears of the outcome once the mirror shows it, and
    // before the change's notices: what it does then (forgetting an
    // accepted prediction) comes before what they start. The text
    // is compared here, where it was read, not copied to the writer.
    auto told = [&] {
        const App* app = appOf(element.pid());
        if (code == AXErrorCode::success && thenValueIs &&
            !(app && app->mirror->reads(idOf(element), *thenValueIs))) {
            code = AXErrorCode::failure;
        }
        tell(std::move(done), code);
    };
    if (!flush(element.pid(), false, told)) told();
}

void BusSide::tell(Completion done, AXErrorCode code) {
    MainQueue::async([done = std::move(done), code] {
        if (done) done(code);
    });
}

AXErrorCode BusSide::writeNow(const Element& element, const std::vector<AttributeWrite>& writes,
                              const std::optional<std::string>& whileValueIs) {
    atspi_set_timeout(Call::timeoutMs = kWriteTimeoutMs, kWriteTimeoutMs);
    const auto code = writeWaited(element, writes, whileValueIs);
    atspi_set_timeout(Call::timeoutMs = kLibraryTimeoutMs, kLibraryTimeoutMs);
    return code;
}

AXErrorCode BusSide::writeWaited(const Element& element, const std::vector<AttributeWrite>& writes,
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

// The editor's offsets of a range of characters of the text, read now
// unless it is known.
AXErrorCode BusSide::offsetsOf(App& app, AtspiText* text, const AttributeValue& value,
                               std::optional<std::string>& whole, std::pair<int, int>& offsets) {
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
AXErrorCode BusSide::select(App& app, AtspiText* text, const AttributeValue& value, std::optional<std::string>& whole) {
    std::pair<int, int> offsets;
    const auto code = offsetsOf(app, text, value, whole, offsets);
    return code == AXErrorCode::success ? setSelection(app, text, offsets.first, offsets.second) : code;
}


AXErrorCode BusSide::setSelection(App& app, AtspiText* text, int start, int end) {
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
AXErrorCode BusSide::replaceSelection(App& app, AtspiAccessible* accessible, AtspiText* text,
                                      const AttributeValue& value) {
    auto selection = readSelection(app, text);
    if (!selection) return AXErrorCode::cannotComplete;
    return replaceOffsets(app, accessible, text, *selection, value);
}

// Replaces a range of characters of the text, then puts the caret after
// the new text.
AXErrorCode BusSide::replaceRange(App& app, AtspiAccessible* accessible, AtspiText* text, const AttributeValue& range,
                                  const AttributeValue& value, std::optional<std::string>& whole) {
    std::pair<int, int> offsets;
    const auto code = offsetsOf(app, text, range, whole, offsets);
    return code == AXErrorCode::success ? replaceOffsets(app, accessible, text, offsets, value) : code;
}

AXErrorCode BusSide::replaceOffsets(App& app, AtspiAccessible* accessible, AtspiText* text,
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

}  // namespace platform::ax::atspi
