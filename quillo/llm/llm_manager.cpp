#include "quillo/llm/llm_manager.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/core/base64.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "quillo/chat_store/history_writer.hpp"

namespace quillo {

namespace {

using Part = OpenAIAPI::ContentPart;

// Runs the work on the main queue and waits for its result.
template <class F>
auto onMain(F&& work) -> decltype(work()) {
    using Result = decltype(work());
    platform::Continuation<Result> done;
    platform::MainQueue::async([&work, done] {
        try {
            done.resume(work());
        } catch (...) {
            done.resumeThrowing(std::current_exception());
        }
    });
    return done.wait();
}

std::shared_ptr<Message> newMessage(platform::Uuid threadId, std::optional<std::string> text, bool isFromUser,
                                    std::vector<LLMImage> images, Message::Status status) {
    return std::make_shared<Message>(platform::Uuid::random(), threadId, platform::Clock::current().date(),
                                     std::move(text), isFromUser, std::move(images), status);
}

void removeFromThread(Thread& thread, const platform::Uuid& id) {
    auto messages = thread.messages.get();
    auto it = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m->id == id; });
    if (it == messages.end()) return;
    messages.erase(it);
    thread.messages = std::move(messages);
}

// Stores a streaming answer as soon as its text starts, then at most once a
// second while it streams: however the program ends, at most a second of
// the answer is lost.
class ProgressSaving : public std::enable_shared_from_this<ProgressSaving> {
public:
    static constexpr platform::Duration kInterval = platform::seconds(1);

    void textChanged(const std::shared_ptr<Message>& answer) {
        if (ended_ || pending_ || answer->text.get().value_or("").empty()) return;
        const auto now = platform::Clock::current().now();
        if (!lastSave_ || now - *lastSave_ >= kInterval) {
            save(*answer);
            return;
        }
        pending_ = true;
        platform::MainQueue::asyncAfter(*lastSave_ + kInterval - now,
                                        [self = shared_from_this(), weak = std::weak_ptr<Message>(answer)] {
                                            self->pending_ = false;
                                            auto answer = weak.lock();
                                            if (answer && !self->ended_) self->save(*answer);
                                        });
    }
    // The answer's end stores it with its final status.
    void end() { ended_ = true; }

private:
    void save(Message& answer) {
        lastSave_ = platform::Clock::current().now();
        answer.saveProgress();
    }

    std::optional<platform::TimePoint> lastSave_;
    bool pending_ = false;
    bool ended_ = false;
};

// The thread messages leave from, kept parked between them: a new thread
// first runs a scheduler slice behind every busy one, a parked one as soon
// as it is woken, so the request is not held. Never destroyed: a send may
// still wait for the main queue as the program ends.
platform::SerialQueue& sendingThread() {
    static auto* queue = new platform::SerialQueue("chat sending");
    return *queue;
}

bool refusedForLackOfKey(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const OpenAIAPI::ChatCompletionError& refusal) {
        return refusal.statusCode() == 401 || refusal.statusCode() == 403;
    } catch (...) {
    }
    return false;
}

}  // namespace

LLMManager::LLMManager() {
    auto& writer = HistoryWriter::shared();
    writer.failed
        .sink([this](const std::string& reason) { sendMessageError.send({std::nullopt, kSaveFailedText + reason}); })
        .store(cancellables);
    writer.caughtUp.sink([this] { unsavedMessagesSaved.send(); }).store(cancellables);
}

SendingMessage LLMManager::sendMessage(platform::Uuid threadId, std::optional<std::string> text,
                                       std::vector<std::filesystem::path> imageFiles,
                                       std::vector<LLMContext> contextItems) {
    // The question leaves without waiting for the main thread, which is
    // busy drawing what the key changed: under load each turn of it would
    // hold the request. The messages are added in one turn after.
    struct Start {
        std::shared_ptr<Thread> thread;
        std::vector<std::shared_ptr<Message>> earlier;
    };
    std::optional<Start> start;
    platform::printLine("LLMManager sendMessage");
    const auto& threads = threadStore_->threads.get();
    if (auto it = threads.find(threadId); it == threads.end()) {
        platform::printLine("LLMManager sendMessage thread not found: " + threadId.uuidString());
    } else if (text || !imageFiles.empty()) {
        auto all = it->second->messages.get();
        size_t keep = std::min(all.size(), static_cast<size_t>(std::max(0, numberOfRecentMessagesInContext)));
        start = Start{it->second, std::vector<std::shared_ptr<Message>>(all.end() - keep, all.end())};
    }
    LLMNetworker& networker = *llmNetworker_;
    auto send = [this, &networker, threadId, start = std::move(start), text = std::move(text),
                 imageFiles = std::move(imageFiles), contextItems = std::move(contextItems)]() {
        if (!start) return std::shared_ptr<Message>();

        std::vector<LLMImage> images;
        for (const auto& file : imageFiles) {
            if (auto image = LLMImage::initFrom(file)) images.push_back(*image);
        }
        // Nothing to send when no text came and no image could be loaded.
        if (!text && images.empty()) return std::shared_ptr<Message>();

        auto userMessage = newMessage(threadId, text, true, images, Message::Status::complete);
        auto request = formatRequestParameters(prepareMessages(start->earlier, userMessage, contextItems));
        bool hasImage = !images.empty();
        for (const auto& message : request) {
            for (const auto& part : message.content) hasImage = hasImage || part.type == Part::ContentType::imageURL;
        }
        auto completion = networker.createStreamingCompletion(threadId, std::move(request), hasImage);
        return onMain([&] {
            start->thread->addMessage(userMessage);
            start->thread->storeSentMessage(userMessage);
            auto answer = newMessage(threadId, std::string(), false, {}, Message::Status::loading);
            start->thread->addMessage(answer);
            return startAnswer(start->thread, userMessage, answer, completion);
        });
    };
    SendingMessage sending;
    sendingThread().async([send = std::move(send), answer = sending.answer_]() mutable {
        try {
            answer.resume(send());
        } catch (...) {
            answer.resumeThrowing(std::current_exception());
        }
    });
    return sending;
}

std::shared_ptr<Message> LLMManager::startAnswer(const std::shared_ptr<Thread>& thread,
                                                 const std::shared_ptr<Message>& userMessage,
                                                 const std::shared_ptr<Message>& answer,
                                                 const std::shared_ptr<LLMCompletion>& completion) {
    if (!completion) {
        platform::printLine("LLMManager: streamingCompletion is nil");
        // The answer was never stored; it leaves without being written.
        answer->setStatus(Message::Status::error);
        thread->withdrawSentMessage(userMessage);
        removeFromThread(*thread, userMessage->id);
        removeFromThread(*thread, answer->id);
        sendMessageError.send({thread->id, kSendFailedText});
        return nullptr;
    }
    completions[thread->id] = completion;
    follow(completion, answer);
    return answer;
}

void LLMManager::follow(const std::shared_ptr<LLMCompletion>& completion, const std::shared_ptr<Message>& answer) {
    auto streaming = completion->streamingCompletion.get();
    auto subscriptions = std::make_shared<std::pair<platform::AnyCancellable, platform::AnyCancellable>>();
    // The text goes into the answer at once, so the answer holds the whole
    // text by the time its status says complete.
    auto progress = std::make_shared<ProgressSaving>();
    subscriptions->second = streaming->text.sink([answer, progress](const platform::SharedText& text) {
        answer->text = text;
        progress->textChanged(answer);
    });
    std::weak_ptr<LLMCompletion> weakCompletion = completion;
    auto removeEntry = [this, weakCompletion, threadId = completion->threadId] {
        auto it = completions.find(threadId);
        if (it == completions.end() || it->second != weakCompletion.lock()) return;
        completions.erase(it);
        following_.erase(threadId);
    };
    auto cancelSubscriptions = [subscriptions, progress] {
        progress->end();
        subscriptions->first.cancel();
        subscriptions->second.cancel();
    };
    following_[completion->threadId] = Following{answer, cancelSubscriptions};
    // The completion lives until its end is handled, also once a newer one
    // of the thread took its place (a message sent while it streamed): its
    // end is what settles the answer.
    subscriptions->first = streaming->status.sink(
        [this, answer, removeEntry, cancelSubscriptions, completion](const StreamingCompletion::Status& status) {
            platform::printLine("LLMManager: streamingCompletion newStatus=%s", status.description());
            switch (status.kind()) {
                case StreamingCompletion::Status::Kind::loading:
                    return;
                case StreamingCompletion::Status::Kind::complete:
                    removeEntry();
                    cancelSubscriptions();
                    // Stopped before any text: the question stays alone.
                    if (answer->text.get().value_or("").empty()) {
                        dropFromThread(answer);
                        return;
                    }
                    answer->setStatus(Message::Status::complete);
                    ChatProvider::answerSucceededEvent().send();
                    return;
                case StreamingCompletion::Status::Kind::error: {
                    const auto reason = localizedDescription(status.failure());
                    if (refusedForLackOfKey(status.failure())) ChatProvider::keyRefusedEvent().send();
                    sendMessageError.send({completion->threadId, reason});
                    removeEntry();
                    cancelSubscriptions();
                    endEarly(answer, reason);
                    return;
                }
            }
        });
    platform::AnyCancellable([subscriptions] {
        subscriptions->first.cancel();
        subscriptions->second.cancel();
    }).store(cancellables);
}

void LLMManager::endEarly(const std::shared_ptr<Message>& answer, const std::string& reason) {
    if (answer->text.get().value_or("").empty()) {
        // The error banner alone says what happened.
        dropFromThread(answer);
        return;
    }
    answer->interrupt(reason);
}

void LLMManager::dropFromThread(const std::shared_ptr<Message>& answer) {
    // Ended without text and without a reason: nothing is stored.
    answer->setStatus(Message::Status::error);
    const auto& threads = threadStore_->threads.get();
    if (auto it = threads.find(answer->threadId); it != threads.end()) removeFromThread(*it->second, answer->id);
}

void LLMManager::storeUnfinishedAnswers() {
    for (auto& [threadId, following] : std::exchange(following_, {})) {
        following.stop();
        if (auto it = completions.find(threadId); it != completions.end()) {
            auto streaming = it->second->streamingCompletion.get();
            if (streaming && streaming->abort) streaming->abort();
            completions.erase(it);
        }
        endEarly(following.answer, kQuitReason);
    }
}

void LLMManager::abortCompletion(platform::Uuid threadId) {
    auto it = completions.find(threadId);
    if (it == completions.end()) return;
    auto streaming = it->second->streamingCompletion.get();
    if (streaming && streaming->abort) streaming->abort();
}

std::vector<std::shared_ptr<Message>> LLMManager::prepareMessages(const std::vector<std::shared_ptr<Message>>& earlier,
                                                                  const std::shared_ptr<Message>& userMessage,
                                                                  const std::vector<LLMContext>& contextItems) {
    std::string augmented;
    for (const auto& item : contextItems) {
        auto* file = std::get_if<LLMContext::FileProperties>(&item.type);
        if (!file) continue;
        if (auto content = readFile(file->path)) augmented += "```\n" + *content + "\n```\n";
    }
    augmented += userMessage->text.get().value_or("");
    platform::printLine("LLMManager prepareMessages augmentedText=%s bytes=%lu", augmented, augmented.size());
    auto sent = newMessage(userMessage->threadId, augmented, true, userMessage->images.get(), Message::Status::complete);
    auto messages = earlier;
    messages.push_back(sent);
    return messages;
}

std::optional<std::string> LLMManager::readFile(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    std::error_code ec;
    std::string failure;
    std::string content;
    if (!std::filesystem::exists(file, ec)) {
        failure = "The file \u201c" + name + "\u201d couldn\u2019t be opened because there is no such file.";
    } else {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        if (in && !std::filesystem::is_directory(file, ec) && (bytes << in.rdbuf(), !in.bad())) {
            content = bytes.str();
            if (!platform::text::isValidUtf8(content)) {
                failure = "The file \u201c" + name +
                          "\u201d couldn\u2019t be opened because the text encoding of its contents can\u2019t be "
                          "determined.";
            }
        } else {
            failure = "The file \u201c" + name + "\u201d couldn\u2019t be opened.";
        }
    }
    if (!failure.empty()) {
        platform::printLine("Error reading file: " + failure);
        return std::nullopt;
    }
    platform::printLine("LLMManager file content length = " + std::to_string(platform::text::graphemeCount(content)));
    return content;
}

std::vector<OpenAIAPI::MessageRequest> LLMManager::formatRequestParameters(
    const std::vector<std::shared_ptr<Message>>& messages) {
    std::vector<OpenAIAPI::MessageRequest> request;
    for (const auto& message : messages) {
        const auto text = message->text.get();
        OpenAIAPI::MessageRequest sent{
            message->isFromUser ? OpenAIAPI::MessageRequest::Role::user : OpenAIAPI::MessageRequest::Role::assistant,
            {Part{Part::ContentType::text, text ? std::optional<std::string>(text->str()) : std::nullopt,
                  std::nullopt}}};
        for (const auto& image : message->images.get()) {
            auto picture = image.nsImage();
            if (!picture || picture->pngData().empty()) {
                platform::printLine(
                    "LLMManager formatRequestParameters skipped formatting image because base64 encoding failed. "
                    "image=" +
                    image.id.uuidString());
                continue;
            }
            std::string url = "data:image/png;base64," + platform::base64Encode(picture->pngData(), 64);
            sent.content.push_back(Part{Part::ContentType::imageURL, std::nullopt, OpenAIAPI::ImageURL{url}});
        }
        request.push_back(std::move(sent));
    }
    return request;
}

}  // namespace quillo
