#pragma once
// What Quillo knows of one editor on the accessibility bus, kept by the bus
// thread (bus_thread.hpp) from the editor's events and the reads made
// there, and read at once from any thread: the focused element, the
// editor's text and selection, frames, windows and their files, menus.
//
// The editor's text, selection, focus and file carry a version: whatever is
// computed from one version (a prediction) is known to be out of date once
// the version has moved on. Changes reach the application as the
// notifications an application posts, on the main queue.
//
// What is known is one read-only snapshot, which the bus thread, its only
// writer, replaces whole: it builds the next one beside it (sharing what did
// not change) and publishes it at once. A reader takes the snapshot as it is,
// holding a lock only while it copies the pointer, so it never waits for a
// write, however long the text, and never sees half of one. A replaced
// snapshot is freed on the bus thread once no reader holds it: a reader
// never frees a long text.
//
// An editor that has answered nothing for kSilence while a call waits on it
// is stale: its reads fail with cannotComplete (its focused element is kept)
// and "AXApplicationHidden" is posted, until it answers again.
#include <sys/types.h>

#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax/ax.hpp"
#include "platform/core/clock.hpp"

namespace platform::ax {

class EditorMirror : public std::enable_shared_from_this<EditorMirror> {
public:
    static constexpr Duration kSilence = std::chrono::seconds(2);
    // What the application is told of an element, from the bus thread.
    using Post = std::function<void(uint64_t id, std::string_view notification)>;

    EditorMirror(pid_t pid, Post post) : pid_(pid), post_(std::move(post)) {}

    // --- Any thread ---------------------------------------------------------

    // The attribute as last read: its value, or the editor's refusal;
    // cannotComplete while nothing is known yet or the editor is stale.
    // `refresh` says whether to read it afresh on the bus thread: what the
    // editor's events keep current never needs it.
    AXErrorCode read(uint64_t id, std::string_view attribute, AttributeValue& value, bool& refresh) const;
    // Whether the element's text ("AXValue") is known and reads `text`,
    // compared where it is kept: a long text is not copied for it.
    bool reads(uint64_t id, std::string_view text) const;
    uint64_t version() const;
    bool stale() const;
    bool joined() const;

    // --- Bus thread ---------------------------------------------------------

    void setJoined();
    // A read's outcome; a change of the text, selection, focus or file moves
    // the version on.
    void store(uint64_t id, std::string_view attribute, AXErrorCode code, AttributeValue value = {});
    // The element is gone: everything read of it goes.
    void forget(uint64_t id);
    std::optional<uint64_t> editor() const;
    // What the editor widget shows: its text and selection.
    struct Shown {
        std::string text;
        Range selection;
    };
    // The focused editor widget, or none (`focused` names what took the
    // focus; `value` is the element the application reads as focused), with
    // what it shows, known before its followers are told.
    void focusMoved(std::optional<uint64_t> editor, uint64_t focused, AttributeValue value,
                    std::optional<Shown> shown = std::nullopt);
    // The editor widget's text and selection as read now: the followers
    // are told the selection's change first, then the text's, as a
    // keystroke does. `edited`: an edit was told since the last read, even
    // if the text reads as before (an edit and its undo). `before` runs once
    // the mirror shows it, before the followers are told (a write's outcome,
    // which its writer is to hear before the change's notices).
    void editorShows(Shown shown, bool edited, const std::function<void()>& before = nullptr);
    // The editor widget's text is too long to follow: its text and
    // selection read as failure, and its followers hear of a change of the
    // text when it was edited or has just become too long.
    void editorShowsTooLong(bool edited, const std::function<void()>& before = nullptr);
    // Sends a notification of the element as it is.
    void tell(uint64_t id, std::string_view notification) const { post_(id, notification); }

    // A call to the editor is on its way; it answered (any answer, an error
    // included); it got no answer before the library gave up. callAnswered
    // is true on the first answer after the editor was stale.
    void callStarted();
    bool callAnswered();
    void callUnanswered();

private:
    struct Entry {
        AXErrorCode code = AXErrorCode::success;
        std::shared_ptr<const AttributeValue> value;  // nothing: none was read
    };
    using Entries = std::map<std::string, Entry, std::less<>>;
    // Never changed once published; what two snapshots have alike they
    // share.
    struct Snapshot {
        std::map<uint64_t, std::shared_ptr<const Entries>> elements;
        std::optional<uint64_t> editor;
        uint64_t version = 0;
        bool joined = false;
    };
    // What is to be stored, built and compared with what is known before the
    // snapshot holding it is built.
    struct Change {
        uint64_t id;
        std::string attribute;
        Entry entry;
        bool changed;
    };
    static Change change(const Entry* known, uint64_t id, std::string_view attribute, AXErrorCode code,
                         AttributeValue value);
    std::vector<Change> changesShown(uint64_t editor, Shown&& shown) const;
    static const Entry* entry(const Snapshot& state, uint64_t id, std::string_view attribute);
    // Read with success.
    static bool known(const Snapshot& state, uint64_t id, std::string_view attribute);
    static void apply(Snapshot& next, std::vector<Change>& changes);
    static bool followedByEvents(const Snapshot& state, uint64_t id, std::string_view attribute);
    std::shared_ptr<const Snapshot> snapshot() const {
        std::lock_guard lock(published_);
        return snapshot_;
    }
    // Bus thread: publishes the current snapshot as `edit` leaves a copy of
    // it, and frees the replaced ones no reader holds any more.
    template <typename Edit>
    void write(Edit&& edit);
    void lookForSilence();
    void becomeStale();

    const pid_t pid_;
    const Post post_;
    // Held only to copy or swap the pointer, never while a snapshot is
    // built, read or freed. (The library's atomic shared pointer is a lock
    // of the same kind, whose release after a load the race checker cannot
    // pair with the next store.)
    mutable std::mutex published_;
    std::shared_ptr<const Snapshot> snapshot_{std::make_shared<const Snapshot>()};
    // Bus thread only: replaced snapshots a reader may still hold.
    std::vector<std::shared_ptr<const Snapshot>> retired_;
    std::atomic<bool> stale_{false};
    // Whether the editor is silent, looked at from the bus thread and the
    // main queue.
    std::mutex silence_;
    // A call waits for the editor since this time (or its last answer).
    std::optional<TimePoint> waitingSince_;
    bool watching_ = false;  // a look for silence is due on the main queue
};

}  // namespace platform::ax
