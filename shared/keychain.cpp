#include "shared/keychain.hpp"

#include <map>
#include <mutex>
#include <stop_token>

#include "platform/core/clock.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "platform/keychain/keyring_thread.hpp"

namespace quillo {

namespace kc = platform::keychain;

namespace {

kc::Query baseQuery(const std::string& key) { return kc::Query{key, std::string(Keychain::accessGroup)}; }

kc::Query legacyQuery() { return kc::Query{Keychain::openAIApiKeyKey, std::nullopt}; }

std::optional<std::string> readText(const kc::Query& query) {
    std::string data;
    if (kc::copyMatching(query, &data) != kc::errSecSuccess) return std::nullopt;
    if (!platform::text::isValidUtf8(data)) return std::nullopt;
    return data;
}

// Adds the item when it is missing, updates it when it exists, and touches
// nothing on any other answer of the existence test.
kc::Status addOrUpdate(const kc::Query& query, const std::string& data, const std::string& prefix) {
    const kc::Status exists = kc::copyMatching(query);
    if (exists == kc::errSecItemNotFound) {
        const kc::Status status = kc::add(query, data);
        platform::printLine(prefix + ": addStatus = " + friendlyString(status));
        return status;
    }
    if (exists == kc::errSecSuccess) {
        const kc::Status status = kc::update(query, data);
        platform::printLine(prefix + ": updateStatus = " + friendlyString(status));
        return status;
    }
    platform::printLine(prefix + ": error = " + friendlyString(exists));
    return exists;
}

// The answers read through Keychain::read, by item name. A store or a
// removal here bumps the generation, so a read that began before it keeps
// nothing it found.
class KeptAnswers {
public:
    static KeptAnswers& shared() {
        static auto* answers = new KeptAnswers;  // read by the keyring's thread until the process ends
        return *answers;
    }

    std::optional<std::optional<std::string>> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = answers_.find(key);
        if (it == answers_.end()) return std::nullopt;
        return it->second;
    }

    // An answer stored here is kept as one read: it too follows the
    // keyring's changes.
    void replace(const std::string& key, std::optional<std::string> value) {
        followChanges();
        std::lock_guard lock(mutex_);
        answers_[key] = std::move(value);
        ++generation_;
    }

    // Asks the keyring on its thread and keeps the answer; `then` runs there.
    void fetch(const std::string& key, std::function<void(const std::optional<std::string>&)> then) {
        followChanges();
        kc::onKeyringThread([this, key, then = std::move(then)] {
            if (auto known = find(key)) return then(*known);
            const uint64_t before = generation();
            auto value = Keychain::get(key);
            {
                std::lock_guard lock(mutex_);
                if (generation_ == before) answers_[key] = value;
            }
            then(value);
        });
    }

private:
    uint64_t generation() {
        std::lock_guard lock(mutex_);
        return generation_;
    }

    void followChanges() {
        std::call_once(following_, [this] { changes_ = kc::observeKeyringChanges([this] { readAgain(); }); });
    }

    // On the keyring's thread: every kept answer is asked again, and those
    // that differ are replaced and announced.
    void readAgain() {
        std::map<std::string, std::optional<std::string>> known;
        uint64_t before;
        {
            std::lock_guard lock(mutex_);
            known = answers_;
            before = generation_;
        }
        for (const auto& [key, old] : known) {
            auto value = Keychain::get(key);
            {
                std::lock_guard lock(mutex_);
                if (generation_ != before || value == old) continue;
                answers_[key] = value;
            }
            platform::MainQueue::async([key] { Keychain::keptAnswerChangedEvent().send(key); });
        }
    }

    std::mutex mutex_;
    std::map<std::string, std::optional<std::string>> answers_;
    uint64_t generation_ = 0;
    std::once_flag following_;
    platform::AnyCancellable changes_;
};

}  // namespace

std::string friendlyString(kc::Status status) {
    // Success has a message too ("No error."); it is not an error.
    if (status == kc::errSecSuccess) return "Keychain Success";
    if (auto message = kc::copyErrorMessage(status)) return "Keychain Error: " + *message;
    return "Keychain Unknown Error: " + std::to_string(status);
}

const platform::PassthroughSubject<std::string>& Keychain::setKeyEvent() {
    static const auto* subject = new platform::PassthroughSubject<std::string>();
    return *subject;
}

bool Keychain::set(const std::string& key, const std::string& value) { return store(key, value) == kc::errSecSuccess; }

kc::Status Keychain::store(const std::string& key, const std::string& value) {
    platform::printLine("KeychainManager add key=" + key);
    const kc::Status status = addOrUpdate(baseQuery(key), value, "KeychainManager add");
    if (status == kc::errSecSuccess) {
        KeptAnswers::shared().replace(key, value);
        setKeyEvent().send(key);
    }
    return status;
}

void Keychain::remove(const std::string& key) {
    kc::remove(baseQuery(key));
    if (key == openAIApiKeyKey) kc::remove(legacyQuery());
    KeptAnswers::shared().replace(key, std::nullopt);
}

const platform::PassthroughSubject<std::string>& Keychain::keptAnswerChangedEvent() {
    static const auto* subject = new platform::PassthroughSubject<std::string>();
    return *subject;
}

std::optional<Keychain::Answer> Keychain::kept(const std::string& key) {
    if (auto known = KeptAnswers::shared().find(key)) return Answer{*known, true};
    return std::nullopt;
}

void Keychain::read(const std::string& key, std::function<void(const Answer&)> done) {
    // Whichever comes first, the answer or the end of the bound, is the
    // reader's; both arrive on the main queue.
    struct Delivery {
        std::function<void(const Answer&)> done;
        bool delivered = false;
        void deliver(const Answer& answer) {
            if (std::exchange(delivered, true)) return;
            if (!answer.answered) platform::printLine("KeychainManager read: %{public}s", noAnswerText);
            if (done) done(answer);
        }
    };
    auto delivery = std::make_shared<Delivery>(Delivery{std::move(done)});
    if (auto known = kept(key)) {
        platform::MainQueue::async([delivery, answer = *known] { delivery->deliver(answer); });
        return;
    }
    KeptAnswers::shared().fetch(key, [delivery, key](const std::optional<std::string>& value) {
        platform::MainQueue::async([delivery, key, value] {
            // Too late for this reader: others learn that it is known now.
            if (delivery->delivered) return keptAnswerChangedEvent().send(key);
            delivery->deliver(Answer{value, true});
        });
    });
    platform::MainQueue::asyncAfter(platform::seconds(readBoundSeconds),
                                    [delivery] { delivery->deliver(Answer{std::nullopt, false}); });
}

Keychain::Answer Keychain::readWaiting(const std::string& key) {
    if (auto known = kept(key)) return *known;
    struct Waiting {
        std::mutex mutex;
        std::optional<std::string> value;
        std::stop_source answered;
    };
    auto waiting = std::make_shared<Waiting>();
    KeptAnswers::shared().fetch(key, [waiting](const std::optional<std::string>& value) {
        std::lock_guard lock(waiting->mutex);
        waiting->value = value;
        waiting->answered.request_stop();
    });
    platform::Clock::current().sleepFor(platform::seconds(readBoundSeconds), waiting->answered.get_token());
    std::lock_guard lock(waiting->mutex);
    if (!waiting->answered.stop_requested()) {
        platform::printLine("KeychainManager read: %{public}s", noAnswerText);
        return Answer{std::nullopt, false};
    }
    return Answer{waiting->value, true};
}

std::optional<std::string> Keychain::get(const std::string& key) {
    std::string data;
    const kc::Status status = kc::copyMatching(baseQuery(key), &data);
    if (status == kc::errSecSuccess) {
        if (!platform::text::isValidUtf8(data)) return std::nullopt;
        return data;
    }
    // Only a missing shared item falls back: after any other failure (no
    // keyring, a locked one) the legacy key may be older than the shared one.
    if (status != kc::errSecItemNotFound || key != openAIApiKeyKey) return std::nullopt;
    auto legacy = DEPRECATED_getApiKey();
    if (legacy) set(openAIApiKeyKey, *legacy);
    return legacy;
}

std::optional<std::string> Keychain::DEPRECATED_getApiKey() { return readText(legacyQuery()); }

bool Keychain::DEPRECATED_saveApiKey(const std::string& value) {
    platform::printLine("KeychainManager saveApiKey");
    return addOrUpdate(legacyQuery(), value, "KeychainManager saveApiKey") == kc::errSecSuccess;
}

}  // namespace quillo
