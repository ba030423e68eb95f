#pragma once
// A chat-completions provider on 127.0.0.1 for tests. Each request is
// recorded; each reply follows the next queued script (or the default one):
// streamed chunks with the delimiters and delays a test chooses, "[DONE]",
// error statuses with bodies, a close in the middle (with or without chunked
// framing), a stall until released, or a redirect.
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/loopback/loopback_server.hpp"

namespace fakes {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The field's value, empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

struct ChatReply {
    enum class End { finish, close, stall };

    int status = 200;
    // Waits for release() before answering at all.
    bool holdBeforeReply = false;
    std::string contentType = "text/event-stream";
    // Raw pieces written one after another (for a status outside 2xx, the
    // error body is one piece).
    std::vector<std::string> pieces;
    // No chunks: the body ends where the connection closes, so a server
    // killed mid-stream cannot be told from one that finished.
    bool closeDelimited = false;
    std::chrono::milliseconds delay{0};  // before each piece
    // Each piece waits for a release() of its own: the test lets the stream
    // go on at its own pace, whatever the machine's load.
    bool paced = false;
    // Waits for release() after this many pieces, then ends as `end` says.
    std::optional<size_t> holdAfter;
    End end = End::finish;
    // After the pieces: `repeat` written again and again until this many
    // bytes went out, made as they are sent.
    std::string repeat;
    uint64_t repeatBytes = 0;
    // Answers with this status and a Location header instead.
    std::optional<std::string> redirectTo;
    int redirectStatus = 307;

    // An answer streamed as chunks of content: a first chunk naming the
    // role, one event per piece of content, then "[DONE]".
    static ChatReply streamed(const std::vector<std::string>& contents, const std::string& delimiter = "\n\n");
    // The "data: ..." event of one content delta (without delimiter).
    static std::string contentEvent(const std::string& content);
    static ChatReply error(int status, const std::string& body);
    // A body of `bytes` bytes of `unit` repeated.
    static ChatReply huge(int status, const std::string& contentType, std::string unit, uint64_t bytes);
};

class FakeChatProvider {
public:
    FakeChatProvider();
    // The address to give the client, e.g. "http://127.0.0.1:4711".
    std::string baseURL() const { return server_.url(); }

    void enqueue(ChatReply reply);
    void setDefault(ChatReply reply);
    std::vector<RecordedRequest> requests() const;
    // Lets a held reply go on.
    void release() { server_.release(); }

private:
    void answer(const httplib::Request& request, httplib::Response& response);
    ChatReply nextReply();

    mutable std::mutex mutex_;
    std::deque<ChatReply> queued_;
    ChatReply default_;
    std::vector<RecordedRequest> requests_;
    LoopbackServer server_;
};

}  // namespace fakes
