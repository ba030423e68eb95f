#include "tests/fakes/chat_provider/fake_chat_provider.hpp"

#include <strings.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace fakes {

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    }
    return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& field) { return strcasecmp(field.first.c_str(), name.c_str()) == 0; });
}

std::string ChatReply::contentEvent(const std::string& content) {
    nlohmann::json chunk = {{"id", "chatcmpl-1"},
                            {"object", "chat.completion.chunk"},
                            {"choices", {{{"index", 0}, {"delta", {{"content", content}}}, {"finish_reason", nullptr}}}}};
    return "data: " + chunk.dump();
}

ChatReply ChatReply::streamed(const std::vector<std::string>& contents, const std::string& delimiter) {
    ChatReply reply;
    nlohmann::json first = {{"choices", {{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", ""}}}}}}};
    reply.pieces.push_back("data: " + first.dump() + delimiter);
    for (const auto& content : contents) reply.pieces.push_back(contentEvent(content) + delimiter);
    reply.pieces.push_back("data: [DONE]" + delimiter);
    return reply;
}

ChatReply ChatReply::error(int status, const std::string& body) {
    ChatReply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.pieces = {body};
    return reply;
}

ChatReply ChatReply::huge(int status, const std::string& contentType, std::string unit, uint64_t bytes) {
    ChatReply reply;
    reply.status = status;
    reply.contentType = contentType;
    reply.repeat = std::move(unit);
    reply.repeatBytes = bytes;
    return reply;
}

FakeChatProvider::FakeChatProvider() {
    default_ = ChatReply::streamed({"Hello"});
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); };
    server_.http().Post(".*", handler);
    server_.http().Get(".*", handler);
    server_.start();
}

void FakeChatProvider::enqueue(ChatReply reply) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(reply));
}

void FakeChatProvider::setDefault(ChatReply reply) {
    std::lock_guard lock(mutex_);
    default_ = std::move(reply);
}

std::vector<RecordedRequest> FakeChatProvider::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

ChatReply FakeChatProvider::nextReply() {
    std::lock_guard lock(mutex_);
    if (queued_.empty()) return default_;
    ChatReply reply = std::move(queued_.front());
    queued_.pop_front();
    return reply;
}

void FakeChatProvider::answer(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest record{request.method, request.path, {}, request.body};
    for (const auto& [name, value] : request.headers) record.headers.emplace_back(name, value);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(record));
    }
    auto reply = std::make_shared<ChatReply>(nextReply());
    if (reply->holdBeforeReply && !server_.holdUntilReleased()) return;
    if (reply->redirectTo) {
        response.status = reply->redirectStatus;
        response.set_header("Location", *reply->redirectTo);
        return;
    }
    response.status = reply->status;
    auto provide = [this, reply](size_t, httplib::DataSink& sink) {
        for (size_t i = 0; i < reply->pieces.size(); ++i) {
            if (reply->holdAfter && *reply->holdAfter == i) {
                if (!server_.holdUntilReleased()) return false;
                if (reply->end != ChatReply::End::finish) return false;
            }
            if (reply->paced && !server_.holdUntilReleased()) return false;
            if (reply->delay.count() > 0) std::this_thread::sleep_for(reply->delay);
            const auto& piece = reply->pieces[i];
            if (!sink.write(piece.data(), piece.size())) return false;
        }
        if (!reply->repeat.empty()) {
            std::string block;
            while (block.size() < 64 * 1024) block += reply->repeat;
            for (uint64_t sent = 0; sent < reply->repeatBytes;) {
                const size_t size = static_cast<size_t>(std::min<uint64_t>(block.size(), reply->repeatBytes - sent));
                if (!sink.write(block.data(), size)) return false;
                sent += size;
            }
        }
        if (reply->holdAfter && *reply->holdAfter >= reply->pieces.size() && !server_.holdUntilReleased()) return false;
        if (reply->end == ChatReply::End::stall) server_.holdUntilReleased();
        if (reply->end != ChatReply::End::finish) return false;  // no last chunk: the connection drops
        sink.done();
        return true;
    };
    if (reply->closeDelimited) {
        response.set_content_provider(reply->contentType, provide);
    } else {
        response.set_chunked_content_provider(reply->contentType, provide);
    }
}

}  // namespace fakes
