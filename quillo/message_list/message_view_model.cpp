#include "quillo/message_list/message_view_model.hpp"

#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "quillo/markdown/document_parser.hpp"

namespace quillo {

std::shared_ptr<MessageViewModel> MessageViewModel::make(std::shared_ptr<Message> message, std::optional<Size> size,
                                                         bool render) {
    std::shared_ptr<MessageViewModel> model(new MessageViewModel(std::move(message), size, render));
    model->start();
    return model;
}

MessageViewModel::MessageViewModel(std::shared_ptr<Message> message, std::optional<Size> size, bool render)
    : message(std::move(message)) {
    this->render.set(render);
    this->size.set(size);
}

std::optional<Size> pngSize(std::string_view bytes) {
    static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.size() < 24 || bytes.substr(0, 8) != signature || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    auto word = [&](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
        return value;
    };
    const auto width = word(16), height = word(20);
    if (width == 0 || height == 0) return std::nullopt;
    return Size{static_cast<double>(width), static_cast<double>(height)};
}

void MessageViewModel::readImageSizes() {
    const auto images = message->images.get();
    if (images.empty()) return;
    auto read = [images] {
        std::unordered_map<platform::Uuid, Size> sizes;
        for (const auto& image : images) {
            if (auto bytes = image.blob()) {
                if (auto size = pngSize(*bytes)) sizes[image.id] = *size;
            }
        }
        return sizes;
    };
    if (!platform::MainQueue::isMainThread()) {
        imageSizes.set(read());
        return;
    }
    platform::Task<>::run([weak = weak_from_this(), read] {
        auto sizes = read();
        platform::MainQueue::async([weak, sizes] {
            if (auto self = weak.lock()) self->imageSizes = sizes;
        });
    });
}

void MessageViewModel::start() {
    readImageSizes();
    auto text = message->text.get().value_or("");
    if (platform::MainQueue::isMainThread()) {
        updateDocument(std::move(text));
    } else {
        // Nobody sees the model yet: the task that makes it parses.
        auto shared = std::make_shared<const std::string>(std::move(text));
        parsing_->lastRequested = shared;
        appliedGeneration_ = ++parsing_->requested;
        auto parsed = md::parse(*shared);
        converted_ = MarkdownViewParser::convert(parsed);
        parsing_->lastParsed = shared;
        parsing_->lastDocument = parsed;
        parsing_->lastConverted = converted_;
        document.set(std::move(parsed));
        documentText_ = std::move(shared);
    }
    if (message->status().get() != Message::Status::loading) return;

    std::weak_ptr<MessageViewModel> weak = weak_from_this();
    textCancellable_ = message->text.sink([weak](const std::optional<std::string>& text) {
        // An absent text keeps the last document.
        if (!text) return;
        if (auto self = weak.lock()) self->updateDocument(*text);
    });
    statusCancellable_ = message->status().sink([weak](Message::Status status) {
        if (status != Message::Status::complete) return;
        if (auto self = weak.lock()) {
            self->textCancellable_.cancel();
            self->statusCancellable_.cancel();
        }
    });
}

void MessageViewModel::updateDocument(const std::string& text) {
    auto parsing = parsing_;
    uint64_t generation;
    SharedText shared;
    {
        std::lock_guard lock(parsing->mutex);
        if (parsing->lastRequested && *parsing->lastRequested == text) return;
        shared = std::make_shared<const std::string>(text);
        parsing->lastRequested = shared;
        generation = ++parsing->requested;
        if (parsing->running) {
            parsing->pending.emplace(generation, std::move(shared));
            return;
        }
        parsing->running = true;
    }
    std::weak_ptr<MessageViewModel> weak = weak_from_this();
    platform::Task<>::run([weak, parsing, generation, text = std::move(shared)]() mutable {
        for (;;) {
            // The whole text is parsed again; the blocks it shares with the
            // last parse are neither built nor converted again.
            auto parsed = parsing->lastParsed ? md::parse(*text, parsing->lastDocument, *parsing->lastParsed)
                                              : md::parse(*text);
            auto converted = MarkdownViewParser::convert(parsed, parsing->lastConverted.get());
            parsing->lastParsed = text;
            parsing->lastDocument = parsed;
            parsing->lastConverted = converted;
            platform::MainQueue::async([weak, generation, text, parsed, converted] {
                if (auto self = weak.lock()) self->apply(generation, text, parsed, converted);
            });
            std::lock_guard lock(parsing->mutex);
            if (!parsing->pending) {
                parsing->running = false;
                return;
            }
            std::tie(generation, text) = std::move(*parsing->pending);
            parsing->pending.reset();
        }
    });
}

void MessageViewModel::apply(uint64_t generation, SharedText text, md::Document parsed,
                             std::shared_ptr<const MarkdownViewParser::Converted> converted) {
    if (generation <= appliedGeneration_) return;
    appliedGeneration_ = generation;
    documentText_ = std::move(text);
    converted_ = std::move(converted);
    document.set(std::move(parsed));
}

bool MessageViewModel::isDocumentCurrent() const {
    // Read in place: a long answer is not copied to be compared.
    return message->text.read([&](const std::optional<std::string>& text) {
        return text ? *documentText_ == *text : documentText_->empty();
    });
}

}  // namespace quillo
