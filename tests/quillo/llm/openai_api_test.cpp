#include "quillo/llm/openai_api.hpp"

#include <gtest/gtest.h>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/core/task.hpp"
#include "platform/core/text.hpp"
#include "quillo/llm/event_source.hpp"
#include "quillo/llm/message_stream.hpp"
#include "quillo/llm/streaming_completion.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/sanitizers.hpp"

using namespace quillo;
using fakes::ChatReply;
using fakes::FakeChatProvider;
using Status = StreamingCompletion::Status;

namespace {

OpenAIAPI::ChatCompletionRequest question(const std::string& text = "Why?") {
    using Part = OpenAIAPI::ContentPart;
    return OpenAIAPI::ChatCompletionRequest(
        {{OpenAIAPI::MessageRequest::Role::user, {Part{Part::ContentType::text, text, std::nullopt}}}},
        "gpt-4-0125-preview", 1500, 0.2);
}

// Follows a completion as a consumer on the main thread would.
struct Follower {
    std::vector<std::string> texts;
    Status status;
    platform::AnyCancellable textSub, statusSub;

    explicit Follower(const std::shared_ptr<StreamingCompletion>& completion) {
        textSub = completion->text.sink([this](const platform::SharedText& t) { texts.push_back(t.str()); });
        statusSub = completion->status.sink([this](const Status& s) { status = s; });
    }
    bool ended() const { return status.kind() != Status::Kind::loading; }
    int64_t errorCode() const {
        try {
            std::rethrow_exception(status.failure());
        } catch (const platform::Error& e) {
            return e.code();
        }
    }
};

class ChatClient : public ::testing::Test {
protected:
    platform::ManualTime time;
    FakeChatProvider provider;
    OpenAIAPI api{"sk-test", std::nullopt, provider.baseURL()};

    Follower stream(std::shared_ptr<StreamingCompletion>& completion, ChatReply reply) {
        provider.enqueue(std::move(reply));
        completion = api.streamingChatCompletion(question());
        return Follower(completion);
    }
};

}  // namespace

TEST_F(ChatClient, buildsThePostWithBearerKeyJsonBodyAndOptionalOrganisation) {
    platform::PrintCapture printed;
    auto request = api.createChatRequest(question());
    EXPECT_EQ(request.url, provider.baseURL() + "/v1/chat/completions");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeout, platform::seconds(60));
    EXPECT_EQ(request.headers.get("Authorization"), "Bearer sk-test");
    EXPECT_EQ(request.headers.get("Content-Type"), "application/json");
    EXPECT_FALSE(request.headers.get("OpenAI-Organization"));
    EXPECT_EQ(printed.lines().back(), "OpenAI+ChatCompletion createChatRequest httpBody=<private> bytes=" +
                                          std::to_string(request.body.size()));

    OpenAIAPI withOrg("", std::string("org-1"), provider.baseURL());
    auto orgRequest = withOrg.createChatRequest(question());
    EXPECT_EQ(orgRequest.headers.get("OpenAI-Organization"), "org-1");
    EXPECT_FALSE(orgRequest.headers.get("Authorization")) << "no key, no credentials header";
}

// A local server that needs no key gets no credentials header at all, on
// every kind of request.
TEST_F(ChatClient, aKeylessServerIsSentNoAuthorizationHeader) {
    OpenAIAPI keyless("", std::nullopt, provider.baseURL());
    provider.enqueue(ChatReply::error(200, R"({"object":"list","data":[{"id":"local-model"}]})"));
    EXPECT_EQ(keyless.listModels(), std::vector<std::string>{"local-model"});
    provider.enqueue(ChatReply::error(200, R"({"choices":[{"message":{"role":"assistant","content":"hi"}}]})"));
    EXPECT_EQ(keyless.sendChatCompletion(question()), "hi");
    provider.enqueue(ChatReply::streamed({"hi"}));
    auto completion = keyless.streamingChatCompletion(question());
    Follower follower(completion);
    ASSERT_TRUE(time.runUntil([&] { return follower.ended(); }));
    EXPECT_EQ(follower.status, Status::complete());

    auto sent = provider.requests();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& request : sent) EXPECT_FALSE(request.hasHeader("Authorization")) << request.path;
}

TEST_F(ChatClient, nonStreamingCallReturnsTheFirstChoiceOrTheRightFailure) {
    platform::PrintCapture printed;
    auto reply = [](int status, std::string body) {
        ChatReply r = ChatReply::error(status, std::move(body));
        return r;
    };
    provider.enqueue(reply(200, R"({"choices":[{"message":{"role":"assistant","content":"first"}},
                                                {"message":{"role":"assistant","content":"second"}}]})"));
    EXPECT_EQ(api.sendChatCompletion(question()), "first");
    EXPECT_EQ(provider.requests().back().json()["stream"], false);

    auto failureOf = [&](ChatReply r) -> OpenAIAPI::Errors {
        provider.enqueue(std::move(r));
        try {
            api.sendChatCompletion(question());
        } catch (const OpenAIAPI::Errors& e) {
            return e;
        }
        throw std::runtime_error("no failure");
    };
    auto rejected = failureOf(reply(401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error",
                                              "code":"invalid_api_key","param":null}})"));
    EXPECT_EQ(rejected.which(), OpenAIAPI::Errors::Case::errorResponse);
    EXPECT_EQ(rejected.text(), "Incorrect API key provided");
    // A server of another kind: a numeric code and no type.
    auto local = failureOf(reply(401, R"({"error":{"code":401,"message":"Invalid API Key"}})"));
    EXPECT_EQ(local.which(), OpenAIAPI::Errors::Case::errorResponse);
    EXPECT_EQ(local.text(), "Invalid API Key");

    std::string created = R"({"choices":[{"message":{"role":"assistant","content":"x"}}]})";
    auto notExactly200 = failureOf(reply(201, created));
    EXPECT_EQ(notExactly200.which(), OpenAIAPI::Errors::Case::invalidResponse);
    EXPECT_EQ(notExactly200.text(), created);
    EXPECT_EQ(notExactly200.caseDescription(), "invalidResponse(\"" + created + "\")");

    EXPECT_EQ(failureOf(reply(500, "\xff\xfe")).text(), "<failed to decode response>");
    EXPECT_EQ(failureOf(reply(200, R"({"choices":[]})")).which(), OpenAIAPI::Errors::Case::noChoices);
    EXPECT_EQ(printed.lines().back().rfind("ChatCompletionNon200Response decode error=", 0), std::string::npos);

    OpenAIAPI nowhere("k", std::nullopt, "http://127.0.0.1:1");
    EXPECT_THROW(nowhere.sendChatCompletion(question()), platform::net::URLError);
}

TEST_F(ChatClient, streamedChunksGrowTheTextAndThenComplete) {
    std::shared_ptr<StreamingCompletion> completion;
    auto follower = stream(completion, ChatReply::streamed({"He", "ll", "o!"}));
    ASSERT_TRUE(time.runUntil([&] { return follower.ended(); }));
    EXPECT_EQ(follower.status, Status::complete());
    // Each text is the whole answer so far: it only grows (a reader that
    // falls behind may skip a step, never the end).
    ASSERT_FALSE(follower.texts.empty());
    for (size_t i = 1; i < follower.texts.size(); ++i) {
        EXPECT_EQ(follower.texts[i].rfind(follower.texts[i - 1], 0), 0u) << follower.texts[i];
    }
    EXPECT_EQ(follower.texts.back(), "Hello!");
    EXPECT_EQ(completion->text.get(), "Hello!");
    auto sent = provider.requests().back();
    EXPECT_EQ(sent.json()["stream"], true);
    EXPECT_EQ(sent.header("Accept"), "text/event-stream");
    EXPECT_EQ(sent.header("Cache-Control"), "no-cache");
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test");
}

TEST_F(ChatClient, streamedFramingsAndOddChunksAreHandled) {
    platform::PrintCapture printed;
    ChatReply reply = ChatReply::streamed({"a", "b"}, "\r\n\r\n");
    reply.pieces.insert(reply.pieces.begin() + 1, "data: {not json}\r\n\r\n");
    reply.pieces.insert(reply.pieces.begin() + 1, "data: {\"choices\":[]}\r\n\r\n");
    reply.pieces.push_back(ChatReply::contentEvent("c") + "\r\n\r\n");  // after [DONE]
    std::shared_ptr<StreamingCompletion> completion;
    auto follower = stream(completion, reply);
    ASSERT_TRUE(time.runUntil([&] { return follower.ended(); }));
    // The data that is not JSON may have held text.
    ASSERT_EQ(follower.status, Status::error(nullptr));
    EXPECT_EQ(localizedDescription(follower.status.failure()), OpenAIAPI::kAnswerMayBeIncompleteText);
    EXPECT_EQ(completion->text.get(), "abc");
    auto lines = printed.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](auto& l) { return l.rfind("Chat completion error: ", 0) == 0; }),
              1);
}

TEST_F(ChatClient, errorStatusEndsWithTheServersOwnMessageElseTheStatus) {
    const std::string bigBody =
        R"({"error":{"message":"Prompt too long","padding":")" + std::string(100 * 1024, 'x') + R"("}})";
    const std::string lateMessage =
        R"({"error":{"padding":")" + std::string(100 * 1024, 'x') + R"(","message":"too late to be read"}})";
    // Numbers past what a double holds, before the message.
    const std::string hugeNumbers = R"({"error":{"code":)" + std::string(40 * 1024, '9') +
                                    R"(,"limit":-1e99999,"param":"\"1e999","message":"Model 4o-1e999 not found"}})";
    struct Case {
        int status;
        std::string body;
        std::string shown;
    };
    const Case cases[] = {
        {401, R"({"error":{"message":"bad key","type":"t","code":"c"}})", "bad key"},
        {403, R"({"error":{"code":403,"message":"Forbidden <b>here</b>","type":"authentication_error"}})",
         "Forbidden <b>here</b>"},
        {429, R"({"error":"Rate limit reached"})", "Rate limit reached"},
        // A server of the user's own has no credits to check.
        {500, "Internal Server Error", "The server answered with an error (HTTP 500)."},
        {503, R"({"error":{"message":""}})", "The server answered with an error (HTTP 503)."},
        {401, R"({"detail":"no"})", "The server answered with an error (HTTP 401)."},
        // The message is read from the first 64 KiB of a larger body.
        {400, bigBody, "Prompt too long"},
        {400, hugeNumbers, "Model 4o-1e999 not found"},
        {400, lateMessage, "The server's error text was too long to read (HTTP 400)."},
    };
    for (const auto& c : cases) {
        std::shared_ptr<StreamingCompletion> completion;
        auto follower = stream(completion, ChatReply::error(c.status, c.body));
        ASSERT_TRUE(time.runUntil([&] { return follower.ended(); })) << c.shown;
        ASSERT_EQ(follower.status, Status::error(nullptr));
        EXPECT_EQ(localizedDescription(follower.status.failure()), c.shown) << c.status << " " << c.body.substr(0, 80);
        EXPECT_EQ(completion->text.get(), "");
    }
}

TEST(ChatCompletionErrorText, theCreditsAdviceIsForTheDefaultCloudAlone) {
    using Error = OpenAIAPI::ChatCompletionError;
    const std::string credits = "Received 500 HTTP status code. Check if you have sufficient API credits at "
                                "[https://platform.openai.com/account/billing/overview]"
                                "(https://platform.openai.com/account/billing/overview).";
    const std::string generic = "The server answered with an error (HTTP 500).";
    struct Case {
        std::string baseURL;
        std::string body;
        std::string shown;
    };
    for (const auto& c : std::vector<Case>{
             {ChatProvider::kDefaultBaseURL, "Internal Server Error", credits},
             {"https://api.openai.com/v1/", "", credits},
             {ChatProvider::kDefaultBaseURL, R"({"error":{"message":"The server had an error"}})",
              "The server had an error"},
             {"https://chat.example.com", "Internal Server Error", generic},
             {"https://api.openai.com:8443", "", generic},
             {"http://localhost:8080", R"({"error":"model not loaded"})", "model not loaded"},
         }) {
        EXPECT_EQ(Error::ofReply(500, c.body, c.baseURL).object().localizedDescription(), c.shown) << c.baseURL;
    }
}

TEST(ErrorMessageIn, findsTheMessageInWholeAndCutBodies) {
    const std::string whole = R"({"error":{"type":"x","message":"the \"words\"","code":1}})";
    EXPECT_EQ(errorMessageIn(whole), "the \"words\"");
    EXPECT_EQ(errorMessageIn(whole.substr(0, whole.find(",\"code"))), "the \"words\"");
    EXPECT_EQ(errorMessageIn(R"({"error":"plain"})"), "plain");
    for (const std::string& none : {std::string(R"({"error":{"message":"cut before its end)"), std::string("[1,2"),
                                    std::string(R"({"detail":{"error":{"message":"nested too deep"}}})"),
                                    std::string(R"([{"error":"in a list"}])"), std::string(R"({"error":{"message":7}})"),
                                    std::string("not json")}) {
        EXPECT_FALSE(errorMessageIn(none)) << none;
    }
}

TEST_F(ChatClient, onlyOurOwnFixedTextHasALinkToShow) {
    const std::string fixed = OpenAIAPI::ChatCompletionError::non200Status(429).object().localizedDescription();
    auto linked = OpenAIAPI::ChatCompletionError::fixedTextLink(fixed);
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->before, "Received 429 HTTP status code. Check if you have sufficient API credits at ");
    EXPECT_EQ(linked->url, "https://platform.openai.com/account/billing/overview");
    EXPECT_EQ(linked->label, linked->url);
    EXPECT_EQ(linked->after, ".");
    for (const std::string& other : std::vector<std::string>{"[click](https://evil.example)", fixed + " ", "Received 429",
                                                             "Received 99999999999999999999 HTTP status code."}) {
        EXPECT_FALSE(OpenAIAPI::ChatCompletionError::fixedTextLink(other)) << other;
    }
}

// An answer the server reports as failed, or one that may miss text, is
// never taken as whole; chunks that carry no text change nothing.
TEST_F(ChatClient, anErrorOrUnreadableDataInTheStreamMarksTheAnswer) {
    struct Case {
        const char* name;
        std::string event;    // between "part" and "rest"
        const char* failure;  // nothing: complete
        const char* text;
    };
    const Case cases[] = {
        {"an error object", R"({"error":{"message":"Overloaded, try later","type":"server_error"}})",
         "Overloaded, try later", "part"},
        {"an error text", R"({"error":"Overloaded"})", "Overloaded", "part"},
        {"an error without a message", R"({"error":{"code":500}})", OpenAIAPI::kAnswerFailedText, "part"},
        {"data that is not JSON", "<html>Bad gateway</html>", OpenAIAPI::kAnswerMayBeIncompleteText, "partrest"},
        {"choices that cannot be read", R"({"choices":[{"delta":{"content":7}}]})",
         OpenAIAPI::kAnswerMayBeIncompleteText, "partrest"},
        {"usage without choices", R"({"usage":{"prompt_tokens":3,"completion_tokens":2}})", nullptr, "partrest"},
        {"usage with no choice", R"({"choices":[],"usage":{"total_tokens":5}})", nullptr, "partrest"},
        {"a keep-alive object", "{}", nullptr, "partrest"},
        {"an empty data line", "", nullptr, "partrest"},
        {"an error that is null", R"({"error":null,"choices":[]})", nullptr, "partrest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatReply reply = ChatReply::streamed({"part", "rest"});
        reply.pieces.insert(reply.pieces.begin() + 2, "data: " + c.event + "\n\n");
        std::shared_ptr<StreamingCompletion> completion;
        auto follower = stream(completion, reply);
        ASSERT_TRUE(time.runUntil([&] { return follower.ended(); }));
        EXPECT_EQ(completion->text.get(), c.text);
        if (!c.failure) {
            EXPECT_EQ(follower.status, Status::complete());
            continue;
        }
        ASSERT_EQ(follower.status, Status::error(nullptr));
        EXPECT_EQ(localizedDescription(follower.status.failure()), c.failure);
    }
}

// Replies far over every cap, made as they are sent: each ends quickly, with
// the right failure, and the process stays within a few MB of where it was.
struct HostileStream {
    const char* name;
    ChatReply reply;
    std::string failure;
};

class HostileStreams : public ChatClient, public ::testing::WithParamInterface<HostileStream> {};

TEST_P(HostileStreams, endWithTheirFailureInBoundedMemory) {
    testing_support::PeakMemory memory;
    std::shared_ptr<StreamingCompletion> completion;
    auto follower = stream(completion, GetParam().reply);
    ASSERT_TRUE(
        time.runUntil([&] { return follower.ended(); }, std::chrono::seconds(60) * testing_support::kRealTimeStretch));
    ASSERT_EQ(follower.status, Status::error(nullptr));
    EXPECT_EQ(localizedDescription(follower.status.failure()), GetParam().failure);
    EXPECT_EQ(completion->text.get(), "");
    if (!testing_support::kUnderSanitizer) {
        EXPECT_LT(memory.growth(), 8 << 20);
    }
}

// A sanitizer reads the garbage several times slower: it gets less, still
// far more than any single event may hold.
constexpr size_t kGarbageBytes = testing_support::kUnderSanitizer ? 1 << 20 : 8 << 20;


INSTANTIATE_TEST_SUITE_P(
    Replies, HostileStreams,
    ::testing::Values(
        HostileStream{"errorStatusWithA3GBBody", ChatReply::huge(401, "application/json", "{\"error\": ", 3ull << 30),
                      "The server's error text was too long to read (HTTP 401)."},
        HostileStream{"okStatusWithGarbage", ChatReply::huge(200, "text/event-stream", "garbage\n\n", kGarbageBytes),
                      "bad server response"},
        HostileStream{"okStatusWithOnlyTheEnd", ChatReply::error(200, "data: [DONE]\n\n"), "bad server response"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatClient, aHugeReplyToTheWholeCallIsRefusedAndShownTextsAreShort) {
    testing_support::PeakMemory memory;
    provider.enqueue(ChatReply::huge(401, "application/json", "{\"error\": ", 1536ull << 20));
    try {
        api.sendChatCompletion(question());
        ADD_FAILURE() << "no failure";
    } catch (const platform::net::URLError& e) {
        EXPECT_EQ(e.code(), platform::net::URLError::dataLengthExceedsMaximum);
    }
    if (!testing_support::kUnderSanitizer) {
        EXPECT_LT(memory.growth(), 8 << 20);
    }

    provider.enqueue(ChatReply::huge(500, "text/plain", "\u00e9t\u00e9   ", 100 * 1024));  // 8 bytes a unit
    try {
        api.sendChatCompletion(question());
        ADD_FAILURE() << "no failure";
    } catch (const OpenAIAPI::Errors& e) {
        EXPECT_EQ(e.which(), OpenAIAPI::Errors::Case::invalidResponse);
        EXPECT_LE(e.text().size(), OpenAIAPI::kMaximumShownBytes + 3);
        EXPECT_TRUE(e.text().ends_with("\u2026"));
        EXPECT_TRUE(platform::text::isValidUtf8(e.text()));
    }
}

TEST_F(ChatClient, abortBeforeTheReplyEndsWithCancelled) {
    ChatReply held = ChatReply::streamed({"never"});
    held.holdBeforeReply = true;
    std::shared_ptr<StreamingCompletion> completion;
    auto follower = stream(completion, held);
    ASSERT_TRUE(time.runUntil([&] { return provider.requests().size() == 1; }));
    completion->abort();
    ASSERT_TRUE(time.runUntil([&] { return follower.ended(); }));
    ASSERT_EQ(follower.status, Status::error(nullptr));
    EXPECT_EQ(follower.errorCode(), platform::net::URLError::cancelled);
    provider.release();
}

TEST_F(ChatClient, abortAfterTheReplyBeganCompletesWithThePartialText) {
    ChatReply reply = ChatReply::streamed({"part", "rest"});
    reply.holdAfter = 2;  // role chunk and "part", then wait
    std::shared_ptr<StreamingCompletion> completion;
    auto follower = stream(completion, reply);
    ASSERT_TRUE(time.runUntil([&] { return completion->text.get() == "part"; }));
    completion->abort();
    completion->abort();  // a second abort changes nothing
    ASSERT_TRUE(time.runUntil([&] { return follower.ended(); }));
    EXPECT_EQ(follower.status, Status::complete());
    EXPECT_EQ(completion->text.get(), "part");
    provider.release();
}

TEST_F(ChatClient, aConnectionClosedMidStreamIsAnErrorThatKeepsThePartialText) {
    ChatReply reply = ChatReply::streamed({"part", "rest"});
    reply.holdAfter = 2;
    reply.end = ChatReply::End::close;
    std::shared_ptr<StreamingCompletion> completion;
    auto follower = stream(completion, reply);
    ASSERT_TRUE(time.runUntil([&] { return completion->text.get() == "part"; }));
    provider.release();
    ASSERT_TRUE(time.runUntil([&] { return follower.ended(); }));
    ASSERT_EQ(follower.status, Status::error(nullptr));
    EXPECT_EQ(follower.errorCode(), platform::net::URLError::networkConnectionLost);
    EXPECT_EQ(completion->text.get(), "part");
}

// The end of the reply is not the end of the answer: only "[DONE]" or a
// finish reason says the server meant to stop there.
TEST_F(ChatClient, anAnswerIsWholeOnlyWhenTheServerSaysItEnded) {
    auto finishing = [](const std::string& reason) {
        return R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":")" + reason + "\"}]}\n\n";
    };
    auto withoutDone = [](ChatReply reply) {
        reply.pieces.pop_back();
        return reply;
    };
    struct Case {
        const char* name;
        ChatReply reply;
        const char* failure;  // nothing: complete
    };
    ChatReply killed = withoutDone(ChatReply::streamed({"part", "rest"}));
    killed.closeDelimited = true;
    killed.holdAfter = 2;
    killed.end = ChatReply::End::close;
    ChatReply closeDelimitedWhole = ChatReply::streamed({"part", "rest"});
    closeDelimitedWhole.closeDelimited = true;
    ChatReply stopped = withoutDone(ChatReply::streamed({"part", "rest"}));
    stopped.pieces.push_back(finishing("stop"));
    ChatReply atLimit = ChatReply::streamed({"part", "rest"});
    atLimit.pieces.insert(atLimit.pieces.end() - 1, finishing("length"));
    const Case cases[] = {
        {"ended by [DONE]", ChatReply::streamed({"part", "rest"}), nullptr},
        {"ended by [DONE], the connection closing", closeDelimitedWhole, nullptr},
        {"ended by a finish reason", stopped, nullptr},
        {"closed without [DONE]", withoutDone(ChatReply::streamed({"part", "rest"})), OpenAIAPI::kAnswerCutShortText},
        {"server killed mid-stream", killed, OpenAIAPI::kAnswerCutShortText},
        {"cut at the length limit", atLimit, OpenAIAPI::kAnswerAtLengthLimitText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<StreamingCompletion> completion;
        auto follower = stream(completion, c.reply);
        if (c.reply.holdAfter) {
            ASSERT_TRUE(time.runUntil([&] { return completion->text.get() == "part"; }));
            provider.release();
        }
        ASSERT_TRUE(time.runUntil([&] { return follower.ended(); }));
        const std::string shown = c.reply.holdAfter ? "part" : "partrest";
        EXPECT_EQ(completion->text.get(), shown);
        if (!c.failure) {
            EXPECT_EQ(follower.status, Status::complete());
            continue;
        }
        ASSERT_EQ(follower.status, Status::error(nullptr));
        EXPECT_EQ(localizedDescription(follower.status.failure()), c.failure);
    }
}

// Once an answer has ended, its call holds nothing of it, though the call
// is kept (for a Stop): what was sent, a whole conversation, goes with it.
TEST_F(ChatClient, anEndedCallKeepsNothingOfWhatWasSent) {
    provider.enqueue(ChatReply::streamed({"a", "b"}));
    auto request = question(std::string(1 << 20, 'q'));
    request.stream = true;
    auto call = api.streamChatCompletion(api.createChatRequest(request));
    const std::weak_ptr<MessageStream> stream = call.stream;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    platform::Task<>::run([reader = std::move(call.stream), ended] {
        while (reader->next()) {
        }
        *ended = true;
    });
    ASSERT_TRUE(time.runUntil([&] { return ended->load() && stream.expired(); }));
    call.abort();  // after the end, nothing to stop
    EXPECT_EQ(provider.requests().size(), 1u);
}

TEST_F(ChatClient, aStalledStreamTimesOutAfterSixtyIdleSeconds) {
    ChatReply reply = ChatReply::streamed({"part", "rest"});
    reply.holdAfter = 2;
    reply.end = ChatReply::End::stall;
    std::shared_ptr<StreamingCompletion> completion;
    auto follower = stream(completion, reply);
    ASSERT_TRUE(time.runUntil([&] { return completion->text.get() == "part"; }));
    time.advance(platform::seconds(59));
    EXPECT_FALSE(follower.ended());
    time.advance(platform::seconds(1));
    ASSERT_TRUE(time.runUntil([&] { return follower.ended(); }));
    ASSERT_EQ(follower.status, Status::error(nullptr));
    EXPECT_EQ(follower.errorCode(), platform::net::URLError::timedOut);
    EXPECT_EQ(completion->text.get(), "part");
    provider.release();
}

TEST_F(ChatClient, aRequestThatCannotBeBuiltTurnsToErrorOnTheMainQueue) {
    auto request = question();
    request.temperature = NAN;
    auto completion = api.streamingChatCompletion(request);
    EXPECT_EQ(completion->status.get(), Status::loading());
    time.settle();
    EXPECT_EQ(completion->status.get(), Status::error(nullptr));
    EXPECT_EQ(completion->text.get(), "");
    completion->abort();
    time.settle();
    EXPECT_EQ(completion->status.get(), Status::error(nullptr)) << "a stop after the end changes nothing";
}

// The conversation is encoded on a worker, which starts the call at once: a
// stop before then sends nothing and ends the answer; a stop that comes just
// after is a stop before the reply. Which of the two comes first is the
// machine's choice, so each is held to its own rule; neither lets a word in.
TEST_F(ChatClient, aStopBeforeTheRequestIsEncodedSendsNothingAndEndsTheAnswer) {
    ChatReply reply = ChatReply::streamed({"never"});
    reply.holdBeforeReply = true;
    provider.enqueue(reply);
    auto completion = api.streamingChatCompletion(question());
    completion->abort();
    Follower follower(completion);
    ASSERT_TRUE(time.runUntil([&] { return follower.ended(); }));
    time.settle();
    if (follower.status == Status::complete()) {
        EXPECT_TRUE(provider.requests().empty());
    } else {
        ASSERT_EQ(follower.status, Status::error(nullptr));
        EXPECT_EQ(follower.errorCode(), platform::net::URLError::cancelled);
    }
    EXPECT_EQ(completion->text.get(), "");
    provider.release();
}

TEST_F(ChatClient, aChatRequestFollowsRedirectsWithinTheProvidersOriginOnly) {
    FakeChatProvider elsewhere;
    ChatReply same;
    same.redirectTo = "/v2/chat/completions";
    provider.enqueue(same);
    provider.enqueue(ChatReply::streamed({"same"}));
    auto completion = api.streamingChatCompletion(question());
    Follower follower(completion);
    ASSERT_TRUE(time.runUntil([&] { return follower.ended(); }));
    EXPECT_EQ(completion->text.get(), "same");
    EXPECT_EQ(provider.requests().back().path, "/v2/chat/completions");
    EXPECT_EQ(provider.requests().back().header("Authorization"), "Bearer sk-test");

    // Another origin gets nothing, streamed or whole: the conversation stays.
    const std::string port = provider.baseURL().substr(provider.baseURL().rfind(':') + 1);
    const std::string otherPort = elsewhere.baseURL().substr(elsewhere.baseURL().rfind(':') + 1);
    const std::string refusal = "The server at 127.0.0.1:" + port + " redirected the request to 127.0.0.1:" +
                                otherPort + "; Quillo does not follow it.";
    for (int status : {307, 308, 302}) {
        ChatReply away;
        away.redirectTo = elsewhere.baseURL() + "/v1/chat/completions";
        away.redirectStatus = status;
        provider.enqueue(away);
        auto moved = api.streamingChatCompletion(question());
        Follower movedFollower(moved);
        ASSERT_TRUE(time.runUntil([&] { return movedFollower.ended(); }));
        ASSERT_EQ(movedFollower.status, Status::error(nullptr)) << status;
        EXPECT_EQ(localizedDescription(movedFollower.status.failure()), refusal) << status;
        EXPECT_EQ(moved->text.get(), "");

        provider.enqueue(away);
        try {
            api.sendChatCompletion(question());
            ADD_FAILURE() << "no failure";
        } catch (const OpenAIAPI::ChatCompletionError& e) {
            EXPECT_EQ(e.object().localizedDescription(), refusal);
        }
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(StreamingCompletionStatus, comparesByCaseOnly) {
    auto a = std::make_exception_ptr(std::runtime_error("a"));
    auto b = std::make_exception_ptr(std::runtime_error("b"));
    EXPECT_EQ(Status::error(a), Status::error(b));
    EXPECT_NE(Status::loading(), Status::complete());
}

TEST(MessageStream, aWaitingElementIsBroughtUpToDateAndTheEndComesLast) {
    using Role = OpenAIAPI::Message::Role;
    MessageStream stream;
    stream.yield({Role::assistant, "a"});
    stream.yield({Role::assistant, "ab"});
    stream.yield({Role::user, "abc"});
    stream.finish(std::make_exception_ptr(std::runtime_error("lost")));
    stream.yield({Role::assistant, "abcd"});  // after the end: ignored
    auto first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (OpenAIAPI::Message{Role::user, "abc"}));
    EXPECT_THROW(stream.next(), std::runtime_error);
}

// The completion's reader is told of arrivals instead of waiting on a
// thread: what came before it asked is not missed, each turn takes the
// newest element, and the end comes once, after the last element.
TEST(MessageStream, aReaderToldOfArrivalsTakesTheNewestElementAndTheEndOnce) {
    using Role = OpenAIAPI::Message::Role;
    MessageStream stream;
    int told = 0;
    stream.yield({Role::assistant, "a"});
    stream.onArrival([&] { ++told; });
    EXPECT_EQ(told, 1) << "an element that came first is told at once";
    stream.yield({Role::assistant, "ab"});
    EXPECT_EQ(told, 2);
    auto taken = stream.takeNow();
    ASSERT_TRUE(taken.element);
    EXPECT_EQ(taken.element->content, "ab");
    EXPECT_FALSE(taken.ended);
    EXPECT_FALSE(stream.takeNow().element) << "taken once";

    stream.yield({Role::assistant, "abc"});
    stream.finish(std::make_exception_ptr(std::runtime_error("lost")));
    stream.yield({Role::assistant, "abcd"});  // after the end: ignored, not told
    EXPECT_EQ(told, 4);
    taken = stream.takeNow();
    ASSERT_TRUE(taken.element);
    EXPECT_EQ(taken.element->content, "abc");
    EXPECT_TRUE(taken.ended);
    EXPECT_THROW(std::rethrow_exception(taken.failure), std::runtime_error);
    EXPECT_FALSE(stream.takeNow().ended) << "the end comes once";

    MessageStream ended;
    ended.finish();
    int toldOfEnd = 0;
    ended.onArrival([&] { ++toldOfEnd; });
    EXPECT_EQ(toldOfEnd, 1) << "an end that came first is told at once";
    EXPECT_TRUE(ended.takeNow().ended);
}

TEST_F(ChatClient, anEventOver16MiBEndsTheStreamWithAnError) {
    ChatReply flood;
    flood.pieces = {ChatReply::contentEvent("start") + "\n\n", "data: " + std::string(16 * 1024 * 1024 + 1, 'x')};
    flood.end = ChatReply::End::stall;
    std::shared_ptr<StreamingCompletion> completion;
    auto follower = stream(completion, flood);
    ASSERT_TRUE(
        time.runUntil([&] { return follower.ended(); }, std::chrono::seconds(30) * testing_support::kRealTimeStretch));
    ASSERT_EQ(follower.status, Status::error(nullptr));
    EXPECT_EQ(completion->text.get(), "start");
    EXPECT_EQ(localizedDescription(follower.status.failure()),
              "The answer stream sent more than 16 MiB without ending an event.");
    provider.release();
}

TEST_F(ChatClient, eventSourceReportsOpenStatusAndReconnectFlag) {
    struct Outcome {
        bool opened = false;
        bool completed = false;
        std::optional<long> status;
        std::optional<bool> reconnect;
        std::optional<platform::ErrorObject> error;
    };
    auto run = [&](const std::string& base, std::optional<ChatReply> reply) {
        if (reply) provider.enqueue(*reply);
        auto source = EventSource::create(OpenAIAPI("k", std::nullopt, base).createChatRequest(question()));
        Outcome outcome;
        source->onOpen([&] { outcome.opened = true; });
        source->onComplete([&](std::optional<long> s, std::optional<bool> r, std::optional<platform::ErrorObject> e) {
            outcome = {outcome.opened, true, s, r, e};
        });
        source->connect();
        EXPECT_TRUE(time.runUntil([&] { return outcome.completed; }));
        return outcome;
    };
    auto ok = run(provider.baseURL(), ChatReply::streamed({"x"}));
    EXPECT_TRUE(ok.opened);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.reconnect, false);
    EXPECT_FALSE(ok.error);

    ChatReply empty;
    empty.status = 204;
    auto noContent = run(provider.baseURL(), empty);
    EXPECT_EQ(noContent.status, 204);
    EXPECT_EQ(noContent.reconnect, true);

    auto refused = run("http://127.0.0.1:1", std::nullopt);
    EXPECT_FALSE(refused.opened);
    EXPECT_FALSE(refused.status);
    EXPECT_FALSE(refused.reconnect);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, platform::net::URLError::cannotConnectToHost);
}

// An answer that never ends is kept up to the cap and no further: the
// transfer stops, what came stays, the end says why, memory stays bounded.
// A character across the cap is left out whole: 2 + 69 x 60,787 bytes puts
// the cap on the second byte of the 69th piece's "é".
TEST_F(ChatClient, anAnswerPastTheCapStopsThereWithItsReason) {
    testing_support::PeakMemory memory;
    ChatReply endless = ChatReply::streamed({"é"});
    endless.pieces.pop_back();  // no end
    endless.repeat = ChatReply::contentEvent(std::string(60'785, 'a') + "é") + "\n\n";
    endless.repeatBytes = 3ull << 30;
    std::shared_ptr<StreamingCompletion> completion;
    auto follower = stream(completion, endless);
    ASSERT_TRUE(
        time.runUntil([&] { return follower.ended(); }, std::chrono::seconds(60) * testing_support::kRealTimeStretch));
    ASSERT_EQ(follower.status, Status::error(nullptr));
    EXPECT_EQ(localizedDescription(follower.status.failure()), OpenAIAPI::kAnswerTooLongText);
    const platform::SharedText kept = completion->text.get();
    const std::string_view text = kept;
    EXPECT_EQ(text.size(), OpenAIAPI::kMaxAnswerBytes - 1);
    EXPECT_EQ(text.substr(0, 3), "éa");
    EXPECT_EQ(text.back(), 'a');
    // The goal for one answer, the follower's copies of each text included.
    if (!testing_support::kUnderSanitizer) {
        EXPECT_LT(memory.growth(), 100 << 20);
    }
}
