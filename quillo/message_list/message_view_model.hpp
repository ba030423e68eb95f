#pragma once
// One chat message's render model: the message, the Markdown blocks
// converted from its text, the size measured for it off-screen, and whether
// the row draws its content or only holds its place. A streaming answer is
// parsed again, whole, on a worker, from the last parse, at most once a
// streaming frame: the texts that come within one are replaced before they
// could be shown and are not parsed; the latest always is. Once it ends,
// only its blocks are kept, not the parse tree nor a copy of its text, and
// those only while a view shows them or for a while after: a thread's
// finished answers out of view hold their text alone.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/core/reactive.hpp"
#include "quillo/chat_store/thread.hpp"
#include "quillo/markdown/document.hpp"
#include "quillo/markdown/markdown_view_parser.hpp"
#include "quillo/message_list/shadow_model_actor.hpp"

namespace quillo {

// Width and height from a PNG's header; nothing for other bytes.
std::optional<Size> pngSize(std::string_view bytes);

class MessageViewModel : public platform::ObservableObject, public std::enable_shared_from_this<MessageViewModel> {
public:
    // Made on the main thread, the text is parsed on a worker; made in a
    // task (a rebuilt list), it is parsed at once, in that task.
    static std::shared_ptr<MessageViewModel> make(std::shared_ptr<Message> message, std::optional<Size> size,
                                                  bool render);
    MessageViewModel(const MessageViewModel&) = delete;
    MessageViewModel& operator=(const MessageViewModel&) = delete;

    const std::shared_ptr<Message> message;
    // False: the row holds its size and draws nothing.
    platform::Published<bool> render{this, true};
    // Measured off-screen; nothing when not measured.
    platform::Published<std::optional<Size>> size{this, std::nullopt};
    // Main thread. The blocks of the text last parsed, converted where it
    // was parsed, without their sources: they hold no parse tree.
    platform::Published<std::shared_ptr<const MarkdownViewParser::Converted>> content{this, nullptr};
    // The pixel sizes of the attached images, read from their stored PNG
    // headers, so a row has its height before any picture is decoded. An
    // image that cannot be read has none.
    platform::Published<std::unordered_map<platform::Uuid, Size>> imageSizes{this, {}};

    // Parses the text on the worker; returns at once. One parse runs at a
    // time; of the texts that arrive meanwhile only the latest is parsed,
    // and a result never replaces the document of a newer text. While the
    // answer streams, a parse starts a streaming frame after the last one
    // at the earliest, or later when the parse itself is long (a thirtieth
    // of the time at most goes to parsing: showing each result costs the
    // main thread about as much again); the first words, and the answer's
    // end, are parsed at once.
    void updateDocument(platform::SharedText text);
    static constexpr platform::Duration kStreamingFrame = std::chrono::milliseconds(50);
    static constexpr int kParseShare = 30;
    // The size of the text the content was parsed from (main thread).
    size_t documentSize() const { return parsedText_.size; }
    // True when the content shows the message's current text (main thread).
    bool isDocumentCurrent() const;

    // How long a finished answer's blocks are kept once no view shows them.
    static constexpr platform::Duration unseenContentKept = std::chrono::seconds(60);
    // Main thread: a view that draws the content appeared, or went. While
    // none shows it for unseenContentKept, the content of a message that no
    // longer streams is let go of (null).
    void viewAppeared();
    void viewGone();
    // Main thread: whether the content was let go of; ensureContent parses
    // the text again (on the worker) for a view or a measuring that needs it.
    bool isContentReleased() const { return released_; }
    void ensureContent();

private:
    MessageViewModel(std::shared_ptr<Message> message, std::optional<Size> size, bool render);
    void start();
    void readImageSizes();
    // The message's own text, shared by the parse and the document: a long
    // answer copied at each change costs the main thread more than drawing
    // the change.
    using SharedText = platform::SharedText;
    // A parsed text, told by its size and hash: the content of a long answer
    // is compared with its message without keeping a copy of the text.
    struct TextKey {
        size_t size = 0;
        size_t hash = std::hash<std::string_view>()({});
        static TextKey of(std::string_view text) { return {text.size(), std::hash<std::string_view>()(text)}; }
        bool operator==(const TextKey&) const = default;
    };
    void apply(uint64_t generation, TextKey text, std::shared_ptr<const MarkdownViewParser::Converted> content);
    // The text no longer grows: the last parse is not kept.
    void stopKeepingParse();
    // Main thread: lets the content go after unseenContentKept unless a view
    // shows it by then.
    void releaseWhenUnseen();

    struct Parsing {
        std::mutex mutex;
        bool running = false;
        uint64_t requested = 0;
        std::optional<std::pair<uint64_t, SharedText>> pending;
        // While the text may grow: no parse starts before `nextStart`; a
        // text that came earlier waits for it.
        platform::TimePoint nextStart{};
        bool waiting = false;
        // While the text may grow: the last text requested, so the same
        // text is not parsed twice.
        std::optional<SharedText> lastRequested;
        // The last text parsed, its document and its conversion, for the
        // next parse to share the blocks a change left alone; used only by
        // the one task that parses at a time, or under the lock while none
        // runs. Kept only while the text may grow.
        bool keep = true;
        struct Last {
            std::optional<SharedText> text;
            md::Document document;
            std::shared_ptr<const MarkdownViewParser::Converted> converted;
        };
        // Frees a last parse, on a worker when called on the
        // main thread with a long answer's tree: that is many pieces.
        static void letGo(Last last);
        Last last;
        // Parses `text` from the last parse and keeps it as the last; the
        // blocks, without their sources.
        std::shared_ptr<const MarkdownViewParser::Converted> parse(const SharedText& text);
    };
    // Parses the pending text, and those that come while it runs, on a
    // worker; called with `running` set.
    static void parseOnWorker(std::weak_ptr<MessageViewModel> weak, std::shared_ptr<Parsing> parsing,
                              uint64_t generation, SharedText text);
    // The pending text once the next start has come; at once if it has.
    static void startWhenDue(std::weak_ptr<MessageViewModel> weak, std::shared_ptr<Parsing> parsing,
                             std::unique_lock<std::mutex>& lock);
    std::shared_ptr<Parsing> parsing_ = std::make_shared<Parsing>();
    uint64_t appliedGeneration_ = 0;  // main thread
    TextKey parsedText_;              // main thread
    // Main thread.
    int views_ = 0;
    bool released_ = false;
    bool reparsing_ = false;
    uint64_t releaseGeneration_ = 0;
    platform::AnyCancellable textCancellable_;
    platform::AnyCancellable statusCancellable_;
};

}  // namespace quillo
