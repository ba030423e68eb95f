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
    // Only an answer still streaming grows: any other is parsed once.
    if (message->status().get() != Message::Status::loading) stopKeepingParse();
    if (platform::MainQueue::isMainThread()) {
        updateDocument(std::move(text));
    } else {
        // Nobody sees the model yet: the task that makes it parses.
        if (parsing_->keep) parsing_->lastRequested = text;
        appliedGeneration_ = ++parsing_->requested;
        parsedText_ = TextKey::of(text);
        content.set(parsing_->parse(text));
        if (!parsing_->keep) parsing_->last = {};
        platform::MainQueue::async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->releaseWhenUnseen();
        });
    }
    if (message->status().get() != Message::Status::loading) return;

    std::weak_ptr<MessageViewModel> weak = weak_from_this();
    textCancellable_ = message->text.sink([weak](const std::optional<platform::SharedText>& text) {
        // An absent text keeps the last document.
        if (!text) return;
        if (auto self = weak.lock()) self->updateDocument(*text);
    });
    statusCancellable_ = message->status().sink([weak](Message::Status status) {
        if (status != Message::Status::complete) return;
        if (auto self = weak.lock()) {
            self->textCancellable_.cancel();
            self->statusCancellable_.cancel();
            self->stopKeepingParse();
        }
    });
}

std::shared_ptr<const MarkdownViewParser::Converted> MessageViewModel::Parsing::parse(const SharedText& text) {
    // The whole text is parsed again; the blocks it shares with the last
    // parse are neither built nor converted again.
    auto parsed = last.text ? md::parse(text, last.document, *last.text) : md::parse(text);
    auto converted = MarkdownViewParser::convert(parsed, last.converted.get());
    last.text = text;
    last.document = std::move(parsed);
    last.converted = converted;
    return MarkdownViewParser::withoutSources(*converted);
}

void MessageViewModel::Parsing::letGo(Last last) {
    if (!platform::MainQueue::isMainThread() || last.document.blocks().nodes <= md::Document::kLargeTree) return;
    platform::Task<>::run([document = std::move(last.document)]() mutable { document = md::Document(); });
}

void MessageViewModel::stopKeepingParse() {
    Parsing::Last dropped;
    {
        std::unique_lock lock(parsing_->mutex);
        parsing_->keep = false;
        parsing_->lastRequested.reset();
        parsing_->nextStart = {};
        // The last text waits no longer; its parse still builds on the
        // last one, and drops it once done.
        if (parsing_->waiting && !parsing_->running) {
            parsing_->waiting = false;
            startWhenDue(weak_from_this(), parsing_, lock);
            return;
        }
        // A parse running drops it once it ends.
        if (!parsing_->running) dropped = std::exchange(parsing_->last, {});
    }
    Parsing::letGo(std::move(dropped));
}

void MessageViewModel::updateDocument(SharedText text) {
    auto parsing = parsing_;
    std::unique_lock lock(parsing->mutex);
    if (parsing->lastRequested == text) return;
    if (parsing->keep) parsing->lastRequested = text;
    parsing->pending.emplace(++parsing->requested, std::move(text));
    if (parsing->running || parsing->waiting) return;
    startWhenDue(weak_from_this(), parsing, lock);
}

void MessageViewModel::startWhenDue(std::weak_ptr<MessageViewModel> weak, std::shared_ptr<Parsing> parsing,
                                    std::unique_lock<std::mutex>& lock) {
    const auto now = platform::Clock::current().now();
    if (parsing->keep && now < parsing->nextStart) {
        parsing->waiting = true;
        platform::MainQueue::asyncAfter(parsing->nextStart - now, [weak, parsing] {
            std::unique_lock lock(parsing->mutex);
            // Started meanwhile: the answer ended.
            if (!std::exchange(parsing->waiting, false) || parsing->running || !parsing->pending) return;
            startWhenDue(weak, parsing, lock);
        });
        return;
    }
    auto [generation, text] = std::move(*parsing->pending);
    parsing->pending.reset();
    parsing->running = true;
    lock.unlock();
    platform::Task<>::run([weak, parsing, generation, text = std::move(text)]() mutable {
        parseOnWorker(weak, parsing, generation, std::move(text));
    });
}

void MessageViewModel::parseOnWorker(std::weak_ptr<MessageViewModel> weak, std::shared_ptr<Parsing> parsing,
                                     uint64_t generation, SharedText text) {
    auto& clock = platform::Clock::current();
    for (;;) {
        const auto started = clock.now();
        auto content = parsing->parse(text);
        const auto took = clock.now() - started;
        platform::MainQueue::async([weak, generation, key = TextKey::of(text), content] {
            if (auto self = weak.lock()) self->apply(generation, key, content);
        });
        std::unique_lock lock(parsing->mutex);
        // Nothing shown yet: the first words show as soon as they come.
        if (!text.empty())
            parsing->nextStart = started + std::max<platform::Duration>(kStreamingFrame, took * kParseShare);
        if (!parsing->pending) {
            parsing->running = false;
            if (parsing->keep) return;
            auto dropped = std::exchange(parsing->last, {});
            lock.unlock();
            return;
        }
        if (parsing->keep && clock.now() < parsing->nextStart) {
            parsing->running = false;
            startWhenDue(weak, parsing, lock);
            return;
        }
        std::tie(generation, text) = std::move(*parsing->pending);
        parsing->pending.reset();
    }
}

void MessageViewModel::apply(uint64_t generation, TextKey text,
                             std::shared_ptr<const MarkdownViewParser::Converted> parsed) {
    if (generation <= appliedGeneration_) return;
    appliedGeneration_ = generation;
    parsedText_ = text;
    released_ = false;
    reparsing_ = false;
    content.set(std::move(parsed));
    releaseWhenUnseen();
}

void MessageViewModel::viewAppeared() {
    ++views_;
    // A later release is called off: it checks the generation.
    ++releaseGeneration_;
    ensureContent();
}

void MessageViewModel::viewGone() {
    if (--views_ == 0) releaseWhenUnseen();
}

void MessageViewModel::releaseWhenUnseen() {
    if (views_ > 0) return;
    const uint64_t generation = ++releaseGeneration_;
    platform::MainQueue::asyncAfter(unseenContentKept, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || generation != self->releaseGeneration_ || self->views_ > 0 || !self->content.get() ||
            self->parsedText_.size == 0)
            return;
        // A streaming answer's blocks follow its text; the last parse of a
        // finished one is already gone, so its blocks are all it holds.
        if (self->message->status().get() == Message::Status::loading) return;
        self->released_ = true;
        self->parsedText_ = {};
        self->content.set(nullptr);
    });
}

void MessageViewModel::ensureContent() {
    if (!released_ || reparsing_) return;
    reparsing_ = true;
    updateDocument(message->text.get().value_or(""));
}

bool MessageViewModel::isDocumentCurrent() const {
    // Read in place: a long answer is not copied to be compared.
    return message->text.read([&](const std::optional<platform::SharedText>& text) {
        const std::string_view shown = text ? std::string_view(*text) : std::string_view();
        return shown.size() == parsedText_.size && TextKey::of(shown) == parsedText_;
    });
}

}  // namespace quillo
