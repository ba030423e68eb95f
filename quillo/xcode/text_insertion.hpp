#pragma once
// Accepting a prediction in an editor that takes text through its
// accessibility interface (the GTK editors): the lines the prediction
// replaces are selected and the new text written over the selection, caret
// after it, provided the editor still shows the text the edit was computed
// from; the text is then read back to check the edit. The writes go out
// without waiting; the outcome comes on the main queue. When the
// prediction starts with what those lines already hold (what the user has
// typed), only the rest is inserted at its end, so that the editor's undo
// brings back exactly what was typed. Otherwise the GTK editors take a
// deletion and an insertion, two undo steps: their accessible text offers
// no replacement in one.
//
// An editor without that interface (Kate) takes the prediction through its
// external tool instead (kate_tools.hpp).
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "quillo/xcode/ax_element.hpp"
#include "shared/completion_model.hpp"

namespace quillo {

// One edit of a text, in characters: replace `range` with `text`.
struct TextEdit {
    platform::ax::Range range;
    std::string text;
    bool operator==(const TextEdit&) const = default;
};

// The edit that puts the prediction into the text, or nothing when its
// lines are not in the text.
std::optional<TextEdit> predictionEdit(const std::string& text, const Prediction& prediction);

// The text after the edit.
std::string applyEdit(const std::string& text, const TextEdit& edit);

// How an insertion went. `unanswered`: the editor could not be read (it
// does not answer), so nothing was changed.
enum class Insertion { inserted, unanswered, refused };
using InsertionDone = std::function<void(Insertion)>;

// `onlyAdding` leaves the prediction out when it would write over what the
// lines hold: for an insertion made later than its key, when the user may
// have typed meanwhile.
enum class Overwrite { allowed, onlyAdding };

// What an insertion writes, worked out from the editor's text as read.
struct PlannedInsertion {
    TextEdit edit;
    // The text the edit was worked out from, and the text once it is in.
    std::string before;
    std::string expected;
};

// Reads the editor's text and works the edit out; any thread may ask, and a
// long text is better not read and counted on the main thread. Fails with
// how the insertion went when nothing is to be written.
std::variant<PlannedInsertion, Insertion> planInsertion(const AXUIElement& editor, const Prediction& prediction,
                                                        Overwrite overwrite);

// Makes the edit in the editor and has the text read back and compared
// off the main thread; inserted when the editor shows the expected text.
// `done` runs on the main queue.
void writeInsertion(const AXUIElement& editor, PlannedInsertion planned, InsertionDone done);

// The characters of the lines the prediction replaces, less their final
// line break; nothing when they are not in the text.
std::optional<platform::ax::Range> predictionLines(const std::string& text, const Prediction& prediction);

}  // namespace quillo
