#include "tests/fakes/halvane_double/halvane_double.hpp"

#include <algorithm>

#include "shared/acceptance.hpp"
#include "shared/halvane_transport.hpp"

namespace quillo::fakes {

using platform::ErrorObject;

struct HalvaneDouble::State {
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::string> taskIds;
    std::deque<CompletionReply> script;
    CompletionReply fallback;
    std::deque<HalvaneProtocol::DataReply> held;
    std::optional<std::string> cached;
    bool holdPredictions = false;
    AcceptanceSlot acceptance;
    std::vector<std::shared_ptr<platform::xpc::Connection>> connections;

    void record(std::string_view operation) {
        std::lock_guard lock(mutex);
        calls.emplace_back(operation);
    }
};

class HalvaneDouble::Service final : public HalvaneProtocol {
public:
    explicit Service(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void performCalculation(int64_t a, int64_t b, IntegerReply with) override {
        state_->record(kOperationNames[0]);
        with(a + b);
    }
    void getCompletion(std::string, platform::Uuid taskId, DataReply with) override {
        CompletionReply reply;
        {
            std::lock_guard lock(state_->mutex);
            state_->calls.emplace_back(kOperationNames[1]);
            state_->taskIds.push_back(taskId.uuidString());
            if (state_->script.empty()) {
                reply = state_->fallback;
            } else {
                reply = state_->script.front();
                state_->script.pop_front();
            }
            if (reply.hold) {
                state_->held.push_back(std::move(with));
                return;
            }
        }
        with(reply.data, reply.error);
    }
    void cachePrediction(std::string predictionData) override {
        std::lock_guard lock(state_->mutex);
        state_->calls.emplace_back(kOperationNames[2]);
        state_->cached = std::move(predictionData);
    }
    void getMostRecentPrediction(DataReply with) override {
        std::optional<std::string> cached;
        {
            std::lock_guard lock(state_->mutex);
            state_->calls.emplace_back(kOperationNames[3]);
            if (state_->holdPredictions) {
                state_->held.push_back(std::move(with));
                return;
            }
            cached = state_->cached;
        }
        with(cached, std::nullopt);
    }
    void startServerIfNeeded() override { state_->record(kOperationNames[4]); }
    void stopServer() override { state_->record(kOperationNames[5]); }
    void restartServer() override { state_->record(kOperationNames[6]); }
    void getServerPort(TextReply with) override {
        state_->record(kOperationNames[7]);
        with(std::string("42100"), std::nullopt);
    }
    void heartbeat(ErrorReply with) override {
        state_->record(kOperationNames[8]);
        with(std::nullopt);
    }
    void terminate() override { state_->record(kOperationNames[9]); }
    void offerAcceptance(std::string acceptanceData, ErrorReply with) override {
        state_->record(kOperationNames[10]);
        try {
            state_->acceptance.offer(decodeJson<Acceptance>(acceptanceData));
            with(std::nullopt);
        } catch (const platform::Error& e) {
            with(e.object());
        }
    }
    void takeAcceptance(DataReply with) override {
        state_->record(kOperationNames[11]);
        auto acceptance = state_->acceptance.take();
        with(acceptance ? std::optional(encodeJson(*acceptance)) : std::nullopt, std::nullopt);
    }

private:
    std::shared_ptr<State> state_;
};

HalvaneDouble::HalvaneDouble(std::filesystem::path socket)
    : socket_(std::move(socket)), state_(std::make_shared<State>()), service_(std::make_shared<Service>(state_)) {
    start();
}

HalvaneDouble::~HalvaneDouble() { stop(); }

void HalvaneDouble::start() {
    if (listener_) return;
    listener_ = platform::xpc::Listener::forService(socket_);
    auto object = exportHalvane(service_);
    listener_->setAcceptHandler([state = state_, object](const std::shared_ptr<platform::xpc::Connection>& c) {
        c->setExportedInterface(halvaneInterface());
        c->setExportedObject(object);
        // Kept before it reads, so stop() ends every connection whose calls
        // are held.
        {
            std::lock_guard lock(state->mutex);
            state->connections.push_back(c);
        }
        c->resume();
        return true;
    });
    listener_->resume();
}

void HalvaneDouble::stop() {
    if (!listener_) return;
    listener_->invalidate();
    listener_.reset();
    std::vector<std::shared_ptr<platform::xpc::Connection>> connections;
    std::deque<HalvaneProtocol::DataReply> held;
    {
        std::lock_guard lock(state_->mutex);
        connections.swap(state_->connections);
        held.swap(state_->held);
    }
    for (auto& c : connections) c->invalidate();
}

void HalvaneDouble::scriptCompletions(std::vector<CompletionReply> replies) {
    std::lock_guard lock(state_->mutex);
    state_->script.assign(replies.begin(), replies.end());
}

void HalvaneDouble::holdPredictionReplies(bool hold) {
    std::lock_guard lock(state_->mutex);
    state_->holdPredictions = hold;
}

void HalvaneDouble::setDefaultCompletion(CompletionReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(reply);
}

std::vector<std::string> HalvaneDouble::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

int HalvaneDouble::count(const std::string& operation) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(std::count(state_->calls.begin(), state_->calls.end(), operation));
}

std::vector<std::string> HalvaneDouble::completionTaskIds() const {
    std::lock_guard lock(state_->mutex);
    return state_->taskIds;
}

size_t HalvaneDouble::heldCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->held.size();
}

void HalvaneDouble::releaseHeld(std::optional<std::string> data, std::optional<ErrorObject> error) {
    HalvaneProtocol::DataReply reply;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->held.empty()) return;
        reply = std::move(state_->held.front());
        state_->held.pop_front();
    }
    reply(std::move(data), std::move(error));
}

}  // namespace quillo::fakes
