#pragma once
// The driver every case of bench_answers shares: the real message list and
// its off-screen measuring view in a window, as the chat window places
// them, under Qt's offscreen platform with the real clock; the threads and
// answers the cases show and stream, and the main thread's blocks recorded
// meanwhile. The cases are kept by family:
//   answers_open_bench.cpp    opening threads of every size and shape
//   answers_stream_bench.cpp  answers streaming into the shown thread
//   answers_table_bench.cpp   tables streamed, opened and past their limit
//   answers_idle_bench.cpp    the memory and the main thread once idle
#include <malloc.h>
#include <unistd.h>

#include <QMetaEnum>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/chat_answers.hpp"
#include "bench/support/main_thread_timing.hpp"
#include "platform/core/allocator.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/logger.hpp"
#include "platform/ui/main_queue_driver.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/chat_store/history_writer.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "quillo/llm/openai_api.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/markdown/table_view.hpp"
#include "quillo/message_list/message_list_view.hpp"
#include "quillo/message_list/message_list_view_shadow.hpp"
#include "quillo/message_list/message_view.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/xcode/activity_monitor.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"
#include "tests/support/peak_memory.hpp"

namespace answers_bench {

using namespace quillo;
using SteadyClock = std::chrono::steady_clock;
using bench_support::percentile;
using bench_support::runUntil;
using bench_support::TimedApplication;

double msSince(SteadyClock::time_point start);
std::string repeated(const std::string& unit, size_t count);
std::string numbered(const std::function<std::string(size_t)>& unit, size_t count);
std::string mixedOfSize(size_t bytes);
std::string mixedHead(size_t bytes);
std::string proseTail(size_t bytes);
std::string cppCode(size_t bytes);
std::string gfmHtml(const std::string& markdown);

struct Shape {
    const char* name;
    std::function<std::string()> make;
};

// Opened while shown.
std::vector<Shape> shapes();
// Opened, then left idle: measured off-screen.
std::vector<Shape> idleShapes();

class Bench {
public:
    struct Opened {
        double painted, work, filled;
    };

    // Per update, in milliseconds: the main thread's work from the block
    // that sets the text until the new text is drawn, the same on a core,
    // the whole process's time on a core until the next update, and the time
    // from the change to the end of the first repaint that draws the answer
    // with the new text.
    struct Updates {
        std::vector<double> main, mainCpu, processCpu, toDrawn;
        // The longest main-thread block of each update.
        std::vector<double> longest;
        // Updates `from` to `to` (not included) of each figure.
        Updates range(size_t from, size_t to) const {
            auto part = [&](const std::vector<double>& v) {
                return std::vector<double>(v.begin() + std::min(from, v.size()), v.begin() + std::min(to, v.size()));
            };
            return {part(main), part(mainCpu), part(processCpu), part(toDrawn), part(longest)};
        }
        // The last `n` updates of each figure.
        Updates last(size_t n) const { return range(main.size() - std::min(n, main.size()), main.size()); }
    };

    // An answer streamed from the fake provider into `answer`, its text
    // handed over as the LLM manager hands it; `ended` once the stream ends.
    struct Feed {
        Feed(const fakes::FakeChatProvider& provider, const std::shared_ptr<Message>& answer)
            : api("sk-bench", std::nullopt, provider.baseURL()) {
            using Part = OpenAIAPI::ContentPart;
            OpenAIAPI::ChatCompletionRequest request(
                {{OpenAIAPI::MessageRequest::Role::user, {Part{Part::ContentType::text, "Tell me", std::nullopt}}}},
                "model", 1500, 0.2);
            completion = api.streamingChatCompletion(request);
            text = completion->text.sink([answer](const platform::SharedText& now) { answer->text = now; });
            status = completion->status.sink([this](const StreamingCompletion::Status& now) {
                if (now.kind() != StreamingCompletion::Status::Kind::loading) ended = true;
            });
        }
        OpenAIAPI api;
        std::shared_ptr<StreamingCompletion> completion;
        platform::AnyCancellable text, status;
        bool ended = false;
    };

    // The driver (answers_driver.cpp).
    Bench(int argc, char** argv);
    std::shared_ptr<Thread> makeThread(const std::vector<std::pair<std::string, bool>>& messages,
                                       Message::Status lastStatus);
    std::shared_ptr<MessageViewModel> rowOf(const platform::Uuid& id);
    bool isDrawn(const platform::Uuid& id);
    void flush();
    bool show(const std::shared_ptr<Thread>& thread, std::chrono::seconds bound);
    void traceLongest();
    static double threadCpuMs();
    static std::string eventName(QObject* receiver, QEvent* event);
    void reset();
    std::pair<double, double> closeAndReopen();
    std::pair<double, double> switchAway();
    static double processCpuMs();
    Updates stream(const std::vector<std::string>& texts);
    std::string streamAnswer(const std::shared_ptr<Thread>& thread, const std::string& text, size_t piece,
                             std::chrono::milliseconds delay);
    static double residentMb();
    static double allocatedMb();

    // Opening (answers_open_bench.cpp).
    Opened showUntilPainted(const std::shared_ptr<Thread>& thread);
    std::pair<double, double> browseUntilPainted(const std::vector<std::pair<std::string, bool>>& messages);
    void openAgainstTextBrowser();
    void openLastMessageOf1MB();
    void openShape(const Shape& shape);
    void openIdle(const Shape& shape);

    // Streaming (answers_stream_bench.cpp).
    void streamSameTail();
    void streamList();
    void streamPieces(const std::string& name, const std::vector<std::string>& pieces, size_t stopAfter);
    void streamTinyPieces();
    void streamShortParagraphs();

    // Tables (answers_table_bench.cpp).
    static std::string tableHead();
    static std::string tableRow(size_t i);
    void streamTable();
    static std::string tableAnswer(size_t rows);
    void streamTablesFast();
    void openLongTable();
    void tablePastItsLimit();

    // Idle (answers_idle_bench.cpp).
    void idleAfterCode();
    void memoryAfterAnswers();

private:
    TimedApplication app_;
    std::shared_ptr<EventPublisher> bus_ = std::make_shared<EventPublisher>();
    std::shared_ptr<ThreadStore> store_;
    std::shared_ptr<ActivityMonitor> activity_;
    std::shared_ptr<Thread> start_;
    platform::Published<std::shared_ptr<Thread>> chatThread_{nullptr};
    QWidget window_;
    std::shared_ptr<MessageListViewShadowModel> shadowModel_;
    std::shared_ptr<MessageListViewModel> listModel_;
    MessageListView* listView_ = nullptr;
    MessageListViewShadow* shadowView_ = nullptr;
    int startWidgets_ = 0;
    bool traceAtTop_ = true;
    std::string traceCurrent_;
    double traceCpuAtStart_ = 0;
    // The longest main-thread block of the last show() and what it handled,
    // and the one that took the most processor time.
    struct {
        double ms = 0;
        std::string event;
        double cpu = 0;
        std::string cpuEvent;
    } longest_;
};

}  // namespace answers_bench
