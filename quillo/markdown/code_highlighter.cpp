#include "quillo/markdown/code_highlighter.hpp"

#include <QCoreApplication>

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "quillo/shell/view_colors.hpp"

namespace quillo {

// The worker's side: its own highlighter, made on first use on its thread,
// and the requests waiting for it, one per requester.
struct CodeHighlighter::Worker {
    struct Request {
        std::string text;
        std::optional<std::string> language;
        bool darkMode = false;
        std::weak_ptr<void> requester;
        std::shared_ptr<const HighlightedCode> cached;  // coloured already: only prepared
        Prepare prepare;
    };

    explicit Worker(MakeSyntaxHighlighter make) : make(std::move(make)) {}

    MakeSyntaxHighlighter make;
    std::unique_ptr<SyntaxHighlighter> highlighter;  // worker thread only
    bool made = false;                               // worker thread only
    CodeHighlighter* owner = nullptr;                // main thread only
    std::mutex mutex;
    std::map<const void*, Request> waiting;          // by requester
    std::unique_ptr<platform::SerialQueue> queue;    // made on first use, main thread

    // On the worker: colours and prepares the requester's latest request
    // and hands the result to the main queue.
    static void run(const std::shared_ptr<Worker>& self, const void* key) {
        Request request;
        {
            std::lock_guard lock(self->mutex);
            auto it = self->waiting.find(key);
            if (it == self->waiting.end()) return;
            request = std::move(it->second);
            self->waiting.erase(it);
        }
        if (request.requester.expired()) return;
        std::shared_ptr<const HighlightedCode> result = request.cached;
        const bool coloured = result != nullptr;
        if (!coloured) {
            if (!self->made) {
                self->made = true;
                self->highlighter = self->make();
            }
            if (self->highlighter)
                result = self->highlighter->highlight(request.text, request.language, true, themeName(request.darkMode));
        }
        auto then = request.prepare(result);
        platform::MainQueue::async([weak = std::weak_ptr<Worker>(self), request = std::move(request), result, coloured,
                                    then = std::move(then)] {
            auto worker = weak.lock();
            if (!worker) return;
            if (result && !coloured && worker->owner) {
                CacheCompositeKey key{request.text, request.darkMode};
                const uint64_t hash = hashOf(key);
                if (worker->owner->find(key, hash) == worker->owner->order_.end())
                    worker->owner->store(hash, request.darkMode, result);
            }
            if (!request.requester.expired()) then();
        });
    }
};

CodeHighlighter::CodeHighlighter()
    : makeSyntaxHighlighter_([] { return SyntaxHighlighter::create(defaultHighlightingFolder()); }),
      worker_(std::make_shared<Worker>(makeSyntaxHighlighter_)) {
    worker_->owner = this;
}

CodeHighlighter::CodeHighlighter(std::unique_ptr<SyntaxHighlighter> syntaxHighlighter, Limits limits,
                                 MakeSyntaxHighlighter makeForWorker)
    : limits_(limits) {
    if (makeForWorker) {
        worker_ = std::make_shared<Worker>(std::move(makeForWorker));
        worker_->owner = this;
    }
    adopt(std::move(syntaxHighlighter));
}

void CodeHighlighter::adopt(std::unique_ptr<SyntaxHighlighter> syntaxHighlighter) const {
    syntaxHighlighter_ = std::move(syntaxHighlighter);
    if (!syntaxHighlighter_) {
        platform::printLine("CodeHighlighter init fail");
        return;
    }
    bool success = syntaxHighlighter_->setTheme("xcode-dark");
    platform::printLine(std::string("CodeHighlighter setTheme success=") + (success ? "true" : "false") +
                        " theme=xcode-dark");
}

SyntaxHighlighter* CodeHighlighter::syntaxHighlighter() const {
    if (auto make = std::exchange(makeSyntaxHighlighter_, {})) adopt(make());
    return syntaxHighlighter_.get();
}

// A streaming answer asks for a longer text at every chunk, so hashing the
// whole text would make the stream quadratic. A long text is hashed by its
// length, its head, its tail and evenly spread samples; entries that share
// a hash are told apart by comparing their texts.
uint64_t CodeHighlighter::hashOf(const CacheCompositeKey& key) {
    constexpr size_t kWhole = 4096;
    constexpr size_t kEnds = 1024;
    constexpr size_t kSamples = 64;
    const char* p = key.text.data();
    const size_t n = key.text.size();
    uint64_t h = 0xcbf29ce484222325ull ^ (n * 0x9E3779B97F4A7C15ull) ^ key.darkMode;
    auto mix = [&h](const char* bytes, size_t count) {
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            h = (h ^ word) * 0xff51afd7ed558ccdull;
            h ^= h >> 29;
        }
        for (; i < count; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ull;
    };
    if (n <= kWhole) {
        mix(p, n);
    } else {
        mix(p, kEnds);
        mix(p + n - kEnds, kEnds);
        const size_t stride = (n - 2 * kEnds) / kSamples;
        for (size_t i = 0; i < kSamples; ++i) mix(p + kEnds + i * stride, 8);
    }
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

CodeHighlighter::Order::iterator CodeHighlighter::find(const CacheCompositeKey& key, uint64_t hash) {
    auto [from, to] = index_.equal_range(hash);
    for (auto it = from; it != to; ++it) {
        const Entry& entry = *it->second;
        if (entry.darkMode == key.darkMode && entry.value->hasText(key.text)) return it->second;
    }
    return order_.end();
}

void CodeHighlighter::store(uint64_t hash, bool darkMode, std::shared_ptr<const HighlightedCode> value) {
    characters_ += value->size();
    order_.push_front({hash, darkMode, std::move(value)});
    index_.emplace(hash, order_.begin());
    while (order_.size() > 1 && (order_.size() > limits_.entries || characters_ > limits_.characters)) {
        auto last = std::prev(order_.end());
        auto [from, to] = index_.equal_range(last->hash);
        for (auto it = from; it != to; ++it) {
            if (it->second == last) {
                index_.erase(it);
                break;
            }
        }
        characters_ -= last->value->size();
        order_.erase(last);
    }
}

std::shared_ptr<const HighlightedCode> CodeHighlighter::getHighlight(std::string_view text,
                                                                     const std::optional<std::string>& language,
                                                                     bool darkMode) {
    CacheCompositeKey key{text, darkMode};
    uint64_t hash = hashOf(key);
    if (auto found = find(key, hash); found != order_.end()) {
        order_.splice(order_.begin(), order_, found);
        return found->value;
    }
    if (!syntaxHighlighter()) {
        platform::printLine("CodeHighlighter getHighlight nil");
        return nullptr;
    }
    auto result = syntaxHighlighter_->highlight(text, language, true, themeName(darkMode));
    if (result) store(hash, darkMode, result);
    return result;
}

CodeHighlighter::~CodeHighlighter() {
    if (!worker_) return;
    worker_->owner = nullptr;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->waiting.clear();
    }
    worker_->queue.reset();  // waits for a colouring under way
}

std::vector<std::weak_ptr<CodeHighlighter::Worker>>& CodeHighlighter::startedWorkers() {
    static std::vector<std::weak_ptr<Worker>> workers;  // main thread only
    return workers;
}

void CodeHighlighter::stopWhenTheApplicationEnds(const std::shared_ptr<Worker>& worker) {
    auto& workers = startedWorkers();
    // Post routines run once, when the application object goes: the first
    // worker since then adds it again.
    if (workers.empty()) qAddPostRoutine(stopStartedWorkers);
    std::erase_if(workers, [](const auto& started) { return started.expired(); });
    workers.push_back(worker);
}

void CodeHighlighter::stopStartedWorkers() {
    for (const auto& started : startedWorkers()) {
        auto worker = started.lock();
        if (!worker) continue;
        {
            std::lock_guard lock(worker->mutex);
            worker->waiting.clear();
        }
        worker->queue.reset();  // waits for a colouring under way
    }
    startedWorkers().clear();
}

std::shared_ptr<const HighlightedCode> CodeHighlighter::highlightSoon(std::string_view text,
                                                                      const std::optional<std::string>& language,
                                                                      bool darkMode,
                                                                      const std::shared_ptr<void>& requester,
                                                                      Ready ready) {
    if (text.size() <= kMainThreadBytes || !worker_ || !syntaxHighlighter())
        return getHighlight(text, language, darkMode);
    CacheCompositeKey key{text, darkMode};
    if (auto found = find(key, hashOf(key)); found != order_.end()) {
        order_.splice(order_.begin(), order_, found);
        return found->value;
    }
    enqueue(text, language, darkMode, requester, nullptr, [ready = std::move(ready)](auto result) {
        return [ready, result] { ready(result); };
    });
    return nullptr;
}

void CodeHighlighter::prepareSoon(std::string_view text, const std::optional<std::string>& language, bool darkMode,
                                  const std::shared_ptr<void>& requester, Prepare prepare) {
    if (!worker_ || !syntaxHighlighter()) {
        prepare(getHighlight(text, language, darkMode))();
        return;
    }
    CacheCompositeKey key{text, darkMode};
    std::shared_ptr<const HighlightedCode> cached;
    if (auto found = find(key, hashOf(key)); found != order_.end()) {
        order_.splice(order_.begin(), order_, found);
        cached = found->value;
    }
    enqueue(text, language, darkMode, requester, std::move(cached), std::move(prepare));
}

void CodeHighlighter::enqueue(std::string_view text, const std::optional<std::string>& language, bool darkMode,
                              const std::shared_ptr<void>& requester, std::shared_ptr<const HighlightedCode> cached,
                              Prepare prepare) {
    const void* id = requester.get();
    bool queued;
    {
        std::lock_guard lock(worker_->mutex);
        auto [it, inserted] = worker_->waiting.insert_or_assign(
            id, Worker::Request{std::string(text), language, darkMode, requester, std::move(cached), std::move(prepare)});
        (void)it;
        queued = !inserted;
    }
    if (!queued) {
        if (!worker_->queue) {
            worker_->queue = std::make_unique<platform::SerialQueue>("code highlighting");
            stopWhenTheApplicationEnds(worker_);
        }
        worker_->queue->async([worker = worker_, id] { Worker::run(worker, id); });
    }
}

uint32_t CodeHighlighter::plainTextColor(bool darkMode) const {
    if (syntaxHighlighter()) {
        if (auto color = syntaxHighlighter_->normalTextColor(themeName(darkMode))) return *color;
    }
    return viewColor(ViewColor::plainCode, darkMode).rgba();
}

size_t CodeHighlighter::cacheMemoryBytes() const {
    std::unordered_set<const void*> seen;
    size_t bytes = 0;
    for (const auto& entry : order_) {
        bytes += sizeof(Entry) + sizeof(HighlightedCode) + entry.value->chunks().capacity() * sizeof(void*);
        for (const auto& chunk : entry.value->chunks()) {
            if (!seen.insert(chunk.get()).second) continue;
            bytes += sizeof(HighlightedCode::Chunk) + chunk->text.capacity() + chunk->runs.capacity() * sizeof(CodeRun);
        }
    }
    return bytes;
}

namespace {

Color colorOf(uint32_t argb) {
    return Color::rgb((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, ((argb >> 24) & 0xFF) / 255.0);
}

}  // namespace

AttributedString attributedCode(const HighlightedCode& code) {
    AttributedString out;
    code.forEachRun([&](std::string_view text, const CodeStyle& style) {
        TextAttributes attributes;
        Font font = Font::monospaced(kCodeFontPixelSize);
        if (style.bold) font = font.bold();
        if (style.italic) font = font.italic();
        attributes.font = font;
        attributes.foregroundColor = colorOf(style.argb);
        out.append(std::string(text), attributes);
    });
    return out;
}

AttributedString plainCode(std::string text, uint32_t argb) {
    TextAttributes attributes;
    attributes.font = Font::monospaced(kCodeFontPixelSize);
    attributes.foregroundColor = colorOf(argb);
    return AttributedString(std::move(text), attributes);
}

}  // namespace quillo
