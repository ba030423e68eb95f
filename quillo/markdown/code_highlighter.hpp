#pragma once
// The one shared code highlighter of the application: code blocks of the
// chat and the completion panel colour their code through it. It chooses the
// "xcode-dark" or the "xcode" theme per call and keeps results keyed by the
// text and the appearance (not the language), least recently used first out,
// so a code block drawn again costs one look-up. Main thread only.
//
// Long text is coloured on a worker with a highlighter of its own
// (KSyntaxHighlighting objects are not shared between threads): the caller
// shows the text at once and its colours when they arrive.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quillo/markdown/attributed_string.hpp"
#include "quillo/markdown/syntax_highlighter.hpp"

namespace quillo {

class CodeHighlighter {
public:
    // A streaming answer makes a new key at every chunk; these bounds keep
    // the cache to a few megabytes.
    struct Limits {
        size_t entries = 2000;
        size_t characters = 3'000'000;
    };

    struct CacheCompositeKey {
        std::string_view text;
        bool darkMode = false;
    };

    // Past this many bytes, colouring costs the main thread more than a frame.
    static constexpr size_t kMainThreadBytes = 16 * 1024;

    using MakeSyntaxHighlighter = std::function<std::unique_ptr<SyntaxHighlighter>()>;
    using Ready = std::function<void(std::shared_ptr<const HighlightedCode>)>;
    // Runs on the worker with the colouring; answers what then runs on the
    // main queue.
    using Prepare = std::function<std::function<void()>(std::shared_ptr<const HighlightedCode>)>;

    // Creates the syntax highlighter with our themes, setting "xcode-dark",
    // when first asked to colour: loading the highlighting repository costs
    // start-up time and memory a session without code never needs.
    CodeHighlighter();
    // With a given highlighter, or none (every request then answers nothing).
    // The worker makes its own with `makeForWorker`; without it, long text
    // is coloured on the caller's thread.
    CodeHighlighter(std::unique_ptr<SyntaxHighlighter> syntaxHighlighter, Limits limits,
                    MakeSyntaxHighlighter makeForWorker = {});
    ~CodeHighlighter();
    CodeHighlighter(const CodeHighlighter&) = delete;
    CodeHighlighter& operator=(const CodeHighlighter&) = delete;

    // The coloured text, or nothing when colouring failed. The same text and
    // appearance answer the same stored object, whatever the language.
    std::shared_ptr<const HighlightedCode> getHighlight(std::string_view text,
                                                        const std::optional<std::string>& language, bool darkMode);

    // The colouring at once when it is cached or the text is short (as
    // getHighlight); otherwise nothing, and the text is coloured on the
    // worker: `ready` then runs on the main queue with the result (cached by
    // then), unless `requester` has gone. Of one requester's requests still
    // waiting for the worker, only the latest runs.
    std::shared_ptr<const HighlightedCode> highlightSoon(std::string_view text,
                                                         const std::optional<std::string>& language, bool darkMode,
                                                         const std::shared_ptr<void>& requester, Ready ready);

    // For a caller whose own work on a long colouring is long too: `prepare`
    // runs on the worker with the colouring (a cached one as it is) and what
    // it answers runs on the main queue, unless `requester` has gone; of
    // one requester's requests still waiting, only the latest runs. Without
    // a worker, both run at once on the caller's thread.
    void prepareSoon(std::string_view text, const std::optional<std::string>& language, bool darkMode,
                     const std::shared_ptr<void>& requester, Prepare prepare);

    // The theme's colours for uncoloured code and the code box, so code
    // without colouring still reads against its box.
    uint32_t plainTextColor(bool darkMode) const;

    size_t cacheCount() const { return order_.size(); }
    size_t cacheCharacters() const { return characters_; }
    // Bytes held by the cached texts and runs; chunks shared by several
    // results count once.
    size_t cacheMemoryBytes() const;

    static const char* themeName(bool darkMode) { return darkMode ? "xcode-dark" : "xcode"; }

private:
    struct Entry {
        uint64_t hash;
        bool darkMode;
        std::shared_ptr<const HighlightedCode> value;
    };
    using Order = std::list<Entry>;  // most recently used first

    // Makes the main thread's highlighter on first use; null when it
    // could not be made.
    SyntaxHighlighter* syntaxHighlighter() const;
    void adopt(std::unique_ptr<SyntaxHighlighter> syntaxHighlighter) const;

    static uint64_t hashOf(const CacheCompositeKey& key);
    Order::iterator find(const CacheCompositeKey& key, uint64_t hash);
    void store(uint64_t hash, bool darkMode, std::shared_ptr<const HighlightedCode> value);
    void enqueue(std::string_view text, const std::optional<std::string>& language, bool darkMode,
                 const std::shared_ptr<void>& requester, std::shared_ptr<const HighlightedCode> cached,
                 Prepare prepare);

    struct Worker;
    // Workers with a thread, and stopping them all when the application
    // object goes: the colouring's regular expressions keep per-thread
    // state that goes with it, so no worker may still colour after.
    static void stopWhenTheApplicationEnds(const std::shared_ptr<Worker>& worker);
    static void stopStartedWorkers();
    static std::vector<std::weak_ptr<Worker>>& startedWorkers();

    // Made on first use, also by a const call.
    mutable std::unique_ptr<SyntaxHighlighter> syntaxHighlighter_;
    mutable MakeSyntaxHighlighter makeSyntaxHighlighter_;
    Limits limits_;
    std::shared_ptr<Worker> worker_;
    Order order_;
    std::unordered_multimap<uint64_t, Order::iterator> index_;
    size_t characters_ = 0;
};

// Coloured code as attributed text, in the code font: for views that show
// it among other attributed text.
AttributedString attributedCode(const HighlightedCode& code);
// Uncoloured code in the code font and the given colour.
AttributedString plainCode(std::string text, uint32_t argb);

}  // namespace quillo
