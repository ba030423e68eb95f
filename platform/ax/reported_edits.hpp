#pragma once
// What an editor that reports its edits in its events (editors.hpp) shows in
// its widget, followed from those events between reads of the whole: an
// edit is known the moment its events are in, with no call to the editor.
// The bus thread's own; pure.
//
// A read covers the events received before it ended, or some of them for
// those that came while it was under way: an edit it covers is read again,
// a caret it covers is known already. An edit that does not fit what is
// known (its offset or removed text), a caret moved by something else than
// an edit (it may have made a selection) and a selection change are read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ax/editors.hpp"

namespace platform::ax {

class ReportedEdits {
public:
    // The widget's text and selection, in the editor's offsets.
    struct Shown {
        std::string text;
        std::pair<int, int> selection;
    };

    explicit ReportedEdits(const editors::EditorAdapter& editor) : editor_(editor) {}

    // The widget as just read; the events received until then are numbered
    // up to `covered`.
    void read(Shown shown, uint64_t covered);
    // Whether the widget, read in part, agrees with what is known: its
    // length in the editor's unit, and `window` at offset `start`.
    bool agrees(size_t count, size_t start, std::string_view window) const;
    // What is known was confirmed by such a read, which found the
    // selection; the events received until then are numbered up to
    // `covered`.
    void confirm(std::pair<int, int> selection, uint64_t covered);
    void forget() { known_.reset(); }
    const std::optional<Shown>& known() const { return known_; }
    // What is known is plain text (text_offsets::isPlain): a long file's
    // offsets are not walked for at each key.
    bool plain() const { return known_ && plain_; }

    // One event of the widget, `number` its place in the order received.
    void inserted(uint64_t number, int offset, const char* text);
    void removed(uint64_t number, int offset, const char* text);
    void caretMoved(uint64_t number, int offset);
    void selectionChanged() { burstNeedsRead_ = true; }

    // The burst's edits are all followed and each one's own caret event is
    // in (an editor whose caret events lag is not waited for): the
    // keystroke's events need not be waited for any longer.
    bool complete() const { return known_ && burstEdited_ && !burstNeedsRead_ && caretsOwed_ == 0; }

    // The events of one keystroke are all in: tell what is known now, tell
    // nothing (an edit's caret where it was known to be), or read.
    enum class Outcome { tell, nothing, read };
    Outcome endBurst();

private:
    void edited(uint64_t number, int offset, const char* text, bool insert);
    // An edit applied to what is known; false, nothing changed, when it
    // does not fit it.
    bool insertAt(size_t offset, std::string_view text);
    bool removeAt(size_t offset, std::string_view text);

    const editors::EditorAdapter& editor_;
    std::optional<Shown> known_;
    bool plain_ = false;
    uint64_t covered_ = 0;
    bool burstEdited_ = false;
    bool burstNeedsRead_ = false;
    int caretsOwed_ = 0;  // edits followed whose own caret event has not come
    // Where the last edit followed since the last read began: a lagging
    // caret event that names it belongs to the edit.
    std::optional<int> lastEditStart_;
};

}  // namespace platform::ax
