#pragma once
// A conversation in memory: a Thread holds its Messages, a message its
// images. A thread is stored when a message is added to it, or a draft
// kept for it, while it is not stored yet; a message when its status
// becomes complete, and an answer while it streams; an image when it is
// attached. Every write goes through the history writer, in order, and no
// caller waits for it. Published fields change on the main thread once
// shown.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/reactive.hpp"
#include "platform/core/shared_text.hpp"
#include "platform/core/uuid.hpp"
#include "quillo/chat_store/database_value.hpp"
#include "quillo/chat_store/image.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

namespace quillo {

namespace db {
class Database;
}

// An image attached to a message. Its bytes live only in its database row
// and are read on demand.
class LLMImage {
public:
    LLMImage(platform::Uuid id, platform::Date createdOn) : id(id), createdOn(createdOn) {}

    // Stores the image file as PNG in a new, unlinked row; its bytes are
    // read from memory until the row is written. Nothing when the file is
    // not an image. Reads the file: call it from a task.
    static std::optional<LLMImage> initFrom(const std::filesystem::path& file);

    // The stored bytes, or nothing. Waits for the read: call from a task.
    std::optional<std::string> blob() const;
    // The stored image, or nothing. Waits for the read: call from a task.
    std::optional<Image> nsImage() const;

    platform::Uuid id;
    platform::Date createdOn;
    bool operator==(const LLMImage& other) const { return id == other.id; }
};

class Message : public platform::ObservableObject {
public:
    enum class Status { loading, complete, error };
    // Starts the line under an answer that ended early, and its stored status.
    static constexpr const char* kInterruptedPrefix = "interrupted: ";
    // Stored with an answer while it streams, so that however the program
    // ends the answer is kept, marked.
    static constexpr const char* kStoppedReason = "Quillo stopped before the answer was complete";

    // The initial status stores nothing. An answer read back after it ended
    // early has the error status and its reason.
    Message(platform::Uuid id, platform::Uuid threadId, platform::Date createdOn,
            std::optional<platform::SharedText> text, bool isFromUser, std::vector<LLMImage> images, Status status,
            std::optional<std::string> interruption = std::nullopt);

    const platform::Uuid id;
    const platform::Uuid threadId;
    const platform::Date createdOn;
    const bool isFromUser;
    // Shared with whoever shows or stores it: a streaming answer's text is
    // held once, not copied at each change.
    platform::Published<std::optional<platform::SharedText>> text;
    platform::Published<std::vector<LLMImage>> images;

    const platform::Published<Status>& status() const { return status_; }
    // Publishes the status, then stores the message if it is complete
    // (every time, also when the status does not change).
    void setStatus(Status status);
    // Ends an answer early with the text it has: the error status, stored
    // with the reason when there is text.
    void interrupt(std::string reason);
    // Why the answer ended early; nothing for one that did not.
    const std::optional<std::string>& interruption() const { return interruption_; }
    // Stores the message if it is complete, or ended early with text, and
    // prints so once it is written.
    void persist();
    // Stores the text an answer has so far, marked as stopped before it was
    // complete; nothing without text. Main thread, as the text streams.
    void saveProgress();
    // Deletes the stored row (and with it its images), after every write
    // asked for before.
    void deletePermanently() const;

    bool operator==(const Message& other) const { return id == other.id; }

private:
    friend class Thread;
    // The status the row is stored with (nothing: complete); nothing when
    // the message is not stored yet.
    std::optional<std::optional<std::string>> storedStatus() const;
    // Queues the row with the stored status, and the links of its images;
    // `alongside` goes in the same transaction.
    void save(std::optional<std::string> storedStatus, bool announce,
              std::function<void(db::Database&)> alongside = nullptr);

    platform::Published<Status> status_;
    std::optional<std::string> interruption_;
};

// Where the next older page of a thread's stored messages ends: the
// createdOn value and rowid of the oldest message read so far.
struct OlderMessages {
    db::DatabaseValue createdOn;
    int64_t rowid = 0;
};

// Stored messages of a thread, oldest first, and where older ones remain.
struct MessagePage {
    std::vector<std::shared_ptr<Message>> messages;
    std::optional<OlderMessages> older;
};

class Thread : public platform::ObservableObject {
public:
    // A new thread: random id, now, empty title, not stored.
    Thread();
    Thread(platform::Uuid id, platform::Date createdOn, std::string title, bool isPersisted,
           std::string draft = {});

    const platform::Uuid id;
    const platform::Date createdOn;
    platform::Published<std::string> title;
    // Oldest first.
    platform::Published<std::vector<std::shared_ptr<Message>>> messages;
    platform::PassthroughSubject<std::shared_ptr<Message>> newMessageEvent;

    // Appends the message, announces it on the thread and on the event bus,
    // and stores the thread if it is not stored yet. Main thread.
    void addMessage(const std::shared_ptr<Message>& message);
    // Queues the thread row; from then on the thread counts as stored.
    void persist();
    std::shared_ptr<Message> lastMessage() const;
    bool isPersisted() const { return isPersisted_; }

    // What was typed in the thread and not sent yet, while another thread
    // is shown: its text, read back with the thread, and the images
    // attached to it (for this run only). Main thread.
    std::string draft;
    std::vector<std::filesystem::path> draftImages;
    // Stores the unsent text with the thread in place of the one kept
    // before: the texts sent from it whose messages are not stored yet,
    // one a line, then the typed text; nothing when it is that one. A
    // thread not stored yet is stored first, unless there is no text; a
    // thread stored only for its draft is deleted when the draft empties.
    // The typed text is held, compared and stored as it is given, not
    // copied. Main thread.
    void keepDraft(platform::SharedText typed);
    // A message with this text is on its way: until it is stored, its text
    // stays in the draft. Main thread.
    void sendFromDraft(std::string text);
    // Stores the message, and the draft without its text when it was sent
    // from there, in one transaction: however the program ends, the text
    // is kept once, as the message or as the draft. Main thread.
    void storeSentMessage(const std::shared_ptr<Message>& message);
    // Deletes a stored message that will not be answered and, in the same
    // transaction, puts its text back into the draft when it came from
    // there. Main thread.
    void withdrawSentMessage(const std::shared_ptr<Message>& message);
    // The send of this text is over: its message is stored, or it was not
    // and the sender has the text back. Main thread.
    void endSend(const std::string& text, bool stored);

    // Stored messages not loaded yet are older than this; nothing when
    // every stored message is loaded. Set by the loader before the thread
    // is shown, then on the main thread.
    std::optional<OlderMessages> olderMessages;
    // Main thread: puts the page read from where the older messages end in
    // front of the messages, and remembers where the next one ends.
    void prependPage(MessagePage page);

    bool operator==(const Thread& other) const { return id == other.id; }

private:
    // The draft as it is to be stored: the typed text itself while no
    // message is on its way.
    platform::SharedText draftToKeep() const;
    // Stored, with no message, stored or on its way: its row holds only
    // the draft.
    bool isOnlyADraft() const;
    // The draft statement's arguments when the draft to store is not the
    // one kept, which it becomes; nothing otherwise.
    std::optional<db::StatementArguments> draftChange();

    Injected<EventPublisher> eventPublisher_;
    bool isPersisted_;
    // A text sent from the draft, and its message once that is stored.
    struct Sending {
        std::string text;
        std::optional<platform::Uuid> message;
    };
    std::vector<Sending> sending_;
    platform::SharedText typedDraft_;
    platform::SharedText keptDraft_;
};

// A random title of two different words joined by "-".
std::string generateThreadTitle();

}  // namespace quillo
