#include "quillo/chat_store/thread.hpp"

#include <array>
#include <random>

#include "platform/core/logger.hpp"
#include "quillo/chat_store/app_database.hpp"

namespace quillo {

namespace {

// The text as the optional's debug form: nil, or Optional("...") escaped.
std::string optionalDescription(const std::optional<std::string>& text) {
    if (!text) return "nil";
    std::string out = "Optional(\"";
    for (char c : *text) {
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

// The bytes of an image row; throws when the read fails.
std::optional<std::string> storedBytes(const platform::Uuid& id) {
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
    ImageRecord record{platform::Uuid::random(), std::nullopt, platform::Clock::current().date(), image->pngData()};
    try {
        AppDatabase::shared().dbWriter().write([&](db::Database& db) { db.insert(record); });
    } catch (const std::exception& error) {
        platform::printLine(std::string("LLMImage initFrom error: ") + error.what());
        return std::nullopt;
    }
    return LLMImage(record.id, record.createdOn);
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
                 std::optional<std::string> text, bool isFromUser, std::vector<LLMImage> images, Status status,
                 std::optional<std::string> interruption)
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

void Message::persist() {
    const bool endedEarly = status_.get() == Status::error && interruption_ && !text.get().value_or("").empty();
    if (status_.get() != Status::complete && !endedEarly) return;
    if (!insertRecord()) return;
    platform::printLine("Message persisted. id=%{public}s text=%s", id.uuidString(), optionalDescription(text.get()));
}

bool Message::insertRecord() {
    std::optional<std::string> storedStatus;
    if (status_.get() == Status::error && interruption_) storedStatus = kInterruptedPrefix + *interruption_;
    MessageRecord record{id, threadId, createdOn, text.get(), isFromUser, storedStatus};
    const auto attached = images.get();
    try {
        AppDatabase::shared().dbWriter().write([&](db::Database& db) {
            db.insert(record);
            for (const auto& image : attached) db.execute(statements::linkImageToMessage, {id, image.id});
        });
    } catch (const db::DatabaseError& error) {
        platform::printLine(error.what());
        saveFailure_ = error.reason();
        return false;
    } catch (const std::exception& error) {
        platform::printLine(error.what());
        saveFailure_ = error.what();
        return false;
    }
    saveFailure_.reset();
    return true;
}

void Message::deletePermanently() const {
    try {
        AppDatabase::shared().dbWriter().write(
            [&](db::Database& db) { db.execute(statements::deleteMessage, {id}); });
    } catch (const std::exception& error) {
        platform::printLine(std::string("Message deletePermanently error=") + error.what());
    }
}

// Threads

Thread::Thread() : Thread(platform::Uuid::random(), platform::Clock::current().date(), "", false) {}

Thread::Thread(platform::Uuid id, platform::Date createdOn, std::string title, bool isPersisted)
    : id(id), createdOn(createdOn), title(this, std::move(title)), messages(this, {}), isPersisted_(isPersisted) {}

void Thread::addMessage(const std::shared_ptr<Message>& message) {
    auto list = messages.get();
    list.push_back(message);
    messages.set(std::move(list));
    newMessageEvent.send(message);
    eventPublisher_->newMessage.send(message);
    // Every message of an unstored thread tries again, so that one failed
    // write does not leave the whole conversation unstored.
    if (!isPersisted_) persist();
    if (!isPersisted_) return;
    for (const auto& earlier : messages.get()) {
        if (earlier != message && earlier->saveFailure()) earlier->persist();
    }
}

void Thread::persist() {
    ThreadRecord record{id, createdOn, title.get()};
    try {
        AppDatabase::shared().dbWriter().write([&](db::Database& db) { db.insert(record); });
        isPersisted_ = true;
    } catch (const std::exception& error) {
        platform::printLine(error.what());
    }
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
