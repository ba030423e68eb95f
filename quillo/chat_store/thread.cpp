#include "quillo/chat_store/thread.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <random>
#include <unordered_map>

#include "platform/core/logger.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/chat_store/history_writer.hpp"

namespace quillo {

namespace {

// The text as the optional's debug form: nil, or Optional("...") escaped.
std::string optionalDescription(const std::optional<platform::SharedText>& text) {
    if (!text) return "nil";
    std::string out = "Optional(\"";
    for (char c : text->view()) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default: out += c;
        }
    }
    return out + "\")";
}

const std::array<const char*, 100>& threadTitleWords() {
    static const std::array<const char*, 100> words = {
        "apple", "water", "house", "chair", "table", "phone", "plant", "bread",  "light", "music",
        "river", "beach", "train", "truck", "plane", "grass", "fruit", "sugar",  "spoon", "knife",
        "plate", "glass", "shirt", "pants", "shoes", "socks", "watch", "clock",  "brush", "tooth",
        "smile", "laugh", "teach", "learn", "write", "read",  "sleep", "dream",  "dance", "sing",
        "drive", "walk",  "run",   "jump",  "climb", "swim",  "throw", "catch",  "kick",  "punch",
        "color", "paint", "draw",  "build", "bake",  "cook",  "taste", "smell",  "touch", "hear",
        "speak", "say",   "tell",  "ask",   "reply", "think", "know",  "guess",  "hope",  "wish",
        "love",  "hate",  "like",  "want",  "need",  "have",  "hold",  "give",   "take",  "keep",
        "find",  "lose",  "win",   "fail",  "pass",  "stop",  "start", "begin",  "end",   "finish",
        "open",  "close", "lock",  "unlock", "fill", "empty", "clean", "dirty",  "wash",  "dry"};
    return words;
}

// The bytes of images whose rows are not written yet, so the request and
// the view have them while the history cannot be written.
struct UnsavedImages {
    std::mutex mutex;
    std::unordered_map<platform::Uuid, std::string> bytes;
};

UnsavedImages& unsavedImages() {
    static auto* images = new UnsavedImages();
    return *images;
}

// The bytes of an image row; throws when the read fails.
std::optional<std::string> storedBytes(const platform::Uuid& id) {
    {
        auto& unsaved = unsavedImages();
        std::lock_guard lock(unsaved.mutex);
        if (auto it = unsaved.bytes.find(id); it != unsaved.bytes.end()) return it->second;
    }
    auto record = AppDatabase::shared().dbWriter().read(
        [&](db::Database& db) { return db.fetchOne<ImageRecord>(statements::imageById, {id}); });
    if (!record) return std::nullopt;
    return std::move(record->blob);
}

}  // namespace

std::string generateThreadTitle() {
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<size_t> index(0, 99);
    const size_t first = index(engine);
    size_t second = index(engine);
    while (second == first) second = index(engine);
    return std::string(threadTitleWords()[first]) + "-" + threadTitleWords()[second];
}

// Images

std::optional<LLMImage> LLMImage::initFrom(const std::filesystem::path& file) {
    auto image = Image::fromFile(file);
    if (!image) return std::nullopt;
    auto record = std::make_shared<ImageRecord>(
        ImageRecord{platform::Uuid::random(), std::nullopt, platform::Clock::current().date(), image->pngData()});
    {
        auto& unsaved = unsavedImages();
        std::lock_guard lock(unsaved.mutex);
        unsaved.bytes[record->id] = record->blob;
    }
    const auto id = record->id;
    HistoryWriter::shared().enqueue({[record](db::Database& db) { db.insert(*record); }, std::nullopt, [id] {
                                         auto& unsaved = unsavedImages();
                                         std::lock_guard lock(unsaved.mutex);
                                         unsaved.bytes.erase(id);
                                     }});
    return LLMImage(record->id, record->createdOn);
}

std::optional<std::string> LLMImage::blob() const {
    try {
        return storedBytes(id);
    } catch (const std::exception&) {
        platform::printLine("LLMImage blob() failed.");
        return std::nullopt;
    }
}

std::optional<Image> LLMImage::nsImage() const {
    try {
        auto bytes = storedBytes(id);
        if (!bytes) return std::nullopt;
        return Image::fromData(std::move(*bytes));
    } catch (const std::exception&) {
        platform::printLine("LLMImage nsImage() failed.");
        return std::nullopt;
    }
}

// Messages

Message::Message(platform::Uuid id, platform::Uuid threadId, platform::Date createdOn,
                 std::optional<platform::SharedText> text, bool isFromUser, std::vector<LLMImage> images,
                 Status status, std::optional<std::string> interruption)
    : id(id),
      threadId(threadId),
      createdOn(createdOn),
      isFromUser(isFromUser),
      text(this, std::move(text)),
      images(this, std::move(images)),
      status_(this, status),
      interruption_(std::move(interruption)) {}

void Message::setStatus(Status status) {
    status_.set(status);
    persist();
}

void Message::interrupt(std::string reason) {
    interruption_ = std::move(reason);
    setStatus(Status::error);
}

std::optional<std::optional<std::string>> Message::storedStatus() const {
    if (status_.get() == Status::complete) return std::optional<std::string>();
    const bool endedEarly = status_.get() == Status::error && interruption_ && !text.get().value_or("").empty();
    if (!endedEarly) return std::nullopt;
    return std::optional<std::string>(kInterruptedPrefix + *interruption_);
}

void Message::persist() {
    if (auto status = storedStatus()) save(std::move(*status), true);
}

void Message::saveProgress() {
    if (text.get().value_or("").empty()) return;
    save(std::string(kInterruptedPrefix) + kStoppedReason, false);
}

void Message::save(std::optional<std::string> storedStatus, bool announce,
                   std::function<void(db::Database&)> alongside) {
    db::StatementArguments row{id, createdOn, threadId, text.get(), isFromUser, std::move(storedStatus)};
    std::vector<platform::Uuid> attached;
    for (const auto& image : images.get()) attached.push_back(image.id);
    std::function<void()> saved;
    if (announce) {
        // The text is described only where the log shows it: escaping a long
        // answer held the main thread for a tenth of a second, only for it to
        // be printed as <private>.
        std::string described;
        if (platform::Logger::revealsPrivate()) described = optionalDescription(text.get());
        saved = [id = id, described = std::move(described)] {
            platform::printLine("Message persisted. id=%{public}s text=%s", id.uuidString(), described);
        };
    }
    // A write with more in it is never replaced by a newer state of the
    // row alone.
    std::optional<platform::Uuid> key;
    if (!alongside) key = id;
    HistoryWriter::shared().enqueue({[row = std::move(row), attached = std::move(attached), id = id,
                                      alongside = std::move(alongside)](db::Database& db) {
                                         db.execute(statements::saveMessage, row);
                                         for (const auto& image : attached) {
                                             db.execute(statements::linkImageToMessage, {id, image});
                                         }
                                         if (alongside) alongside(db);
                                     },
                                     key, std::move(saved)});
}

void Message::deletePermanently() const {
    HistoryWriter::shared().enqueue({[id = id](db::Database& db) { db.execute(statements::deleteMessage, {id}); }});
}

// Threads

Thread::Thread() : Thread(platform::Uuid::random(), platform::Clock::current().date(), "", false) {}

Thread::Thread(platform::Uuid id, platform::Date createdOn, std::string title, bool isPersisted, std::string draft)
    : id(id),
      createdOn(createdOn),
      title(this, std::move(title)),
      messages(this, {}),
      draft(draft),
      isPersisted_(isPersisted),
      typedDraft_(std::move(draft)),
      keptDraft_(typedDraft_) {}

void Thread::addMessage(const std::shared_ptr<Message>& message) {
    auto list = messages.get();
    list.push_back(message);
    messages.set(std::move(list));
    newMessageEvent.send(message);
    eventPublisher_->newMessage.send(message);
    if (!isPersisted_) persist();
}

void Thread::persist() {
    ThreadRecord record{id, createdOn, title.get()};
    HistoryWriter::shared().enqueue({[record](db::Database& db) { db.insert(record); }});
    isPersisted_ = true;
}

platform::SharedText Thread::draftToKeep() const {
    std::string text;
    for (const auto& sending : sending_) {
        if (!sending.message && !sending.text.empty()) text += sending.text + "\n";
    }
    if (text.empty()) return typedDraft_;
    if (typedDraft_.empty()) text.pop_back();
    text += typedDraft_.view();
    return platform::SharedText(std::move(text));
}

std::optional<db::StatementArguments> Thread::draftChange() {
    platform::SharedText text = draftToKeep();
    if (text == keptDraft_) return std::nullopt;
    keptDraft_ = text;
    std::optional<platform::SharedText> stored;
    if (!text.empty()) stored = std::move(text);
    return db::StatementArguments{std::move(stored), id};
}

void Thread::keepDraft(platform::SharedText typed) {
    typedDraft_ = std::move(typed);
    auto row = draftChange();
    if (!row) return;
    if (keptDraft_.empty() && isOnlyADraft()) {
        // Only the draft stored the thread: without it the thread is not
        // kept, and typing again stores it again.
        HistoryWriter::shared().enqueue({[id = id](db::Database& db) { db.execute(statements::deleteThread, {id}); }});
        isPersisted_ = false;
        return;
    }
    if (!isPersisted_) persist();
    HistoryWriter::shared().enqueue(
        {[row = std::move(*row)](db::Database& db) { db.execute(statements::saveDraft, row); }});
}

bool Thread::isOnlyADraft() const {
    return isPersisted_ && messages.get().empty() && !olderMessages && sending_.empty();
}

void Thread::sendFromDraft(std::string text) { sending_.push_back({std::move(text), std::nullopt}); }

void Thread::storeSentMessage(const std::shared_ptr<Message>& message) {
    auto status = message->storedStatus();
    const auto text = message->text.get();
    const std::string_view sent = text ? text->view() : std::string_view();
    auto sending = std::find_if(sending_.begin(), sending_.end(),
                                [&](const Sending& entry) { return !entry.message && entry.text == sent; });
    if (!status || sending == sending_.end()) return message->persist();
    sending->message = message->id;
    std::function<void(db::Database&)> alongside;
    if (auto row = draftChange()) {
        alongside = [row = std::move(*row)](db::Database& db) { db.execute(statements::saveDraft, row); };
    }
    message->save(std::move(*status), true, std::move(alongside));
}

void Thread::withdrawSentMessage(const std::shared_ptr<Message>& message) {
    auto sending = std::find_if(sending_.begin(), sending_.end(),
                                [&](const Sending& entry) { return entry.message == message->id; });
    if (sending == sending_.end()) return message->deletePermanently();
    sending->message.reset();
    auto row = draftChange();
    HistoryWriter::shared().enqueue({[id = message->id, row = std::move(row)](db::Database& db) {
        db.execute(statements::deleteMessage, {id});
        if (row) db.execute(statements::saveDraft, *row);
    }});
}

void Thread::endSend(const std::string& text, bool stored) {
    // Texts alike are alike in the draft: any one of them may go.
    auto alike = [&](const Sending& entry) { return entry.text == text; };
    auto sending = std::find_if(sending_.begin(), sending_.end(), [&](const Sending& entry) {
        return alike(entry) && entry.message.has_value() == stored;
    });
    if (sending == sending_.end()) sending = std::find_if(sending_.begin(), sending_.end(), alike);
    if (sending != sending_.end()) sending_.erase(sending);
}

void Thread::prependPage(MessagePage page) {
    auto joined = std::move(page.messages);
    // Read in place: a long thread's list is not copied once more.
    messages.read([&](const auto& list) { joined.insert(joined.end(), list.begin(), list.end()); });
    olderMessages = std::move(page.older);
    messages.set(std::move(joined));
}

std::shared_ptr<Message> Thread::lastMessage() const {
    auto list = messages.get();
    return list.empty() ? nullptr : list.back();
}

}  // namespace quillo
