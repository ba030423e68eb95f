// The chat set-up page under Qt's offscreen platform, shown, on the real
// clock: an address typed, the server asked for its models after the quiet
// time, and its list shown in both model fields, with the page shown before
// or only once the list is in. One line per case and list size (2 and 40,000
// ids): the longest main-thread turn from the typing to the list shown and
// the page drawn, and its time on a core.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/main_thread_timing.hpp"
#include "platform/core/logger.hpp"
#include "platform/ui/main_queue_driver.hpp"
#include "quillo/onboarding/chat_setup_views.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"
#include "tests/support/scratch.hpp"

namespace {

using bench_support::percentile;
using bench_support::runFor;
using bench_support::runUntil;
using bench_support::TimedApplication;

// A list of `count` ids that also answers the key test; 40,000 of them
// stay within the 1 MB a list is read to.
std::string listAndAnswer(size_t count) {
    std::string body = R"({"object":"list","data":[)";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) body += ",";
        body += R"({"id":"model-)" + std::to_string(i) + R"("})";
    }
    return body + R"(],"choices":[{"message":{"role":"assistant","content":"ok"}}]})";
}

}  // namespace

int main(int argc, char** argv) {
    bench_support::OffscreenBenchFolders folders;
    platform::PrintCapture quiet;

    TimedApplication app(argc, argv);
    platform::ui::driveMainQueueFromQt();
    for (bool shownFirst : {true, false}) {
        for (size_t count : {size_t(2), size_t(40'000)}) {
            fakes::FakeChatProvider provider;
            provider.setDefault(fakes::ChatReply::error(200, listAndAnswer(count)));
            quillo::ChatSetupStepView page;
            page.resize(500, 1000);
            if (shownFirst) page.show();
            runFor(std::chrono::milliseconds(300));
            auto* view = page.setupView();
            view->addressField()->clear();

            app.blocks.clear();
            app.cpuBlocks.clear();
            app.recording = true;
            QTest::keyClicks(view->addressField(), QString::fromStdString(provider.baseURL()));
            const bool listed = runUntil([&] {
                return size_t(view->modelField()->count()) == count &&
                       size_t(view->visionModelField()->count()) == count;
            });
            page.show();
            page.grab();
            runFor(std::chrono::milliseconds(1500));
            app.recording = false;
            std::printf("chat set-up %s, a list of %zu models: longest main-thread turn %.1f ms (%.1f ms on a "
                        "core), turns over 50 ms: %zu; list %s\n",
                        shownFirst ? "shown, then" : "shown after", count, percentile(app.blocks, 1.0),
                        percentile(app.cpuBlocks, 1.0),
                        size_t(std::count_if(app.blocks.begin(), app.blocks.end(), [](double ms) { return ms > 50; })),
                        listed ? "shown" : "NOT SHOWN");
        }
    }
    return 0;
}
