#pragma once
// quillo/llm: the chat provider: requests, streamed answers and their
// storage in the thread.
//
// Sends one chat message of the user and follows its answer as it streams
// in: the user's message and an empty answer join the thread, the request is
// built from the thread's last messages with attached files inlined and
// images as data URLs, and the streamed text and final status are copied
// into the answer, which is stored however it ends: complete, stopped, or
// interrupted by a failure or the end of the application.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/core/reactive.hpp"
#include "platform/core/task.hpp"
#include "platform/core/uuid.hpp"
#include "quillo/chat_store/thread.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/llm/llm_networker.hpp"
#include "quillo/shell/dependency_injector.hpp"

namespace quillo {

// A context item the composer hands over with a message.
struct LLMContext {
    struct ImageProperties {
        std::filesystem::path imageURL;
    };
    struct FileProperties {
        std::filesystem::path path;
    };
    std::variant<ImageProperties, FileProperties> type;
};

// A message on its way: the answer it started, or nothing when it was not
// sent, once known.
class SendingMessage {
public:
    bool isFinished() const { return answer_.isResumed(); }
    // Waits for it (call from a task).
    std::shared_ptr<Message> value() const { return answer_.wait(); }

private:
    friend class LLMManager;
    platform::Continuation<std::shared_ptr<Message>> answer_;
};

class LLMManager {
public:
    static constexpr const char* kSendFailedText = "There was a problem sending your message. Maybe try again.";
    // Followed by the reason; the message stays in its thread and is saved
    // once the history can be written.
    static constexpr const char* kSaveFailedText = "The message could not be saved: ";
    // Why an answer still streaming at the end of the application ended.
    static constexpr const char* kQuitReason = "Quillo quit before the answer was complete";

    // Main thread.
    LLMManager();
    LLMManager(const LLMManager&) = delete;
    LLMManager& operator=(const LLMManager&) = delete;

    // Call on the main thread. The thread's recent messages are read at
    // once; the images, files and request are made and the request started
    // on the thread that sends messages, one after another in the order
    // they were sent, then the messages are added on the main queue. Its
    // value is the answer message, or nothing when no message was sent. The
    // question is stored with its thread's draft, which no longer holds its
    // text, and deleted with the text put back when no answer can start.
    SendingMessage sendMessage(platform::Uuid threadId, std::optional<std::string> text,
                               std::vector<std::filesystem::path> imageFiles, std::vector<LLMContext> contextItems);
    // Main thread: stops the running answer of the thread, if any.
    void abortCompletion(platform::Uuid threadId);
    // Main thread, as the application ends: every answer still streaming
    // is stopped and stored with the text it has, as interrupted.
    void storeUnfinishedAnswers();

    int numberOfRecentMessagesInContext = 10;
    // Running answers by thread (main thread).
    std::unordered_map<platform::Uuid, std::shared_ptr<LLMCompletion>> completions;
    platform::CancellableSet cancellables;
    // A text for the user when a message was not sent or its answer failed,
    // with the thread that happened in (nothing for a notice about every
    // thread: messages that could not be saved).
    struct SendError {
        std::optional<platform::Uuid> threadId;
        std::string text;
    };
    platform::PassthroughSubject<SendError> sendMessageError;
    // Every message that could not be saved has been saved since.
    platform::PassthroughSubject<> unsavedMessagesSaved;

    std::vector<std::shared_ptr<Message>> prepareMessages(const std::vector<std::shared_ptr<Message>>& earlier,
                                                          const std::shared_ptr<Message>& userMessage,
                                                          const std::vector<LLMContext>& contextItems);
    std::vector<OpenAIAPI::MessageRequest> formatRequestParameters(const std::vector<std::shared_ptr<Message>>& messages);
    std::optional<std::string> readFile(const std::filesystem::path& file);

private:
    // Main thread: follows the answer once its request has started (none
    // when it could not).
    std::shared_ptr<Message> startAnswer(const std::shared_ptr<Thread>& thread,
                                         const std::shared_ptr<Message>& userMessage,
                                         const std::shared_ptr<Message>& answer,
                                         const std::shared_ptr<LLMCompletion>& completion);
    void follow(const std::shared_ptr<LLMCompletion>& completion, const std::shared_ptr<Message>& answer);
    // Main thread: an answer that failed keeps the text it has, stored with
    // the reason; one without text leaves its thread.
    void endEarly(const std::shared_ptr<Message>& answer, const std::string& reason);
    // Main thread: an answer that ended without any text leaves its thread
    // unstored, so no empty bubble stays.
    void dropFromThread(const std::shared_ptr<Message>& answer);

    // The answer each running completion streams into, and how to stop
    // following it (main thread).
    struct Following {
        std::shared_ptr<Message> answer;
        std::function<void()> stop;
    };
    std::unordered_map<platform::Uuid, Following> following_;
    Injected<ThreadStore> threadStore_;
    Injected<LLMNetworker> llmNetworker_;
};

}  // namespace quillo
