// The road of an accepted completion between real processes: halvane asks
// the fake language server, a client caches the prediction as the
// application does, and a host (the editor) runs quillo-extension's command
// on its buffer.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/core/manual_time.hpp"
#include "platform/core/task.hpp"
#include "platform/launch/launch.hpp"
#include "platform/process/process.hpp"
#include "shared/halvane_client.hpp"
#include "shared/halvane_transport.hpp"
#include "shared/keychain.hpp"
#include "tests/extension/extension_host.hpp"
#include "tests/service/fake_language_server.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using platform::xcodekit::SourceEditorCommandInvocation;
using platform::xcodekit::SourceTextLines;
using platform::xcodekit::SourceTextRange;
using testing_support::ScopedEnv;
using Reply = std::pair<std::optional<std::string>, std::optional<platform::ErrorObject>>;

struct AcceptEndToEnd : testing::Test {
    platform::ManualTime time;
    testing_support::TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "runtime").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv record{"FAKE_LS_RECORD", (dir / "record.jsonl").string()};
    platform::Process halvane;
    std::shared_ptr<quillo::HalvaneClient> client =
        quillo::HalvaneClient::make({[] { return quillo::halvaneSocketPath(); }, [] {}, [] {}});

    void SetUp() override {
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        ASSERT_TRUE(quillo::Keychain::set(quillo::Keychain::codeiumApiKeyKey, "test-key"));
        quillo::testing_fakes::preinstall(dir / "data" / "com.tollwick.vrex.Halvane" / "Codeium");
        halvane.setExecutable(HALVANE_PROGRAM);
        halvane.setStandardError(platform::Process::Stream::null);
        // A crashed test must not leave the service holding its output open.
        halvane.setParentDeathSignal(SIGKILL);
        halvane.launch();
        ASSERT_TRUE(time.runUntil([&] { return platform::launch::acceptsConnections(quillo::halvaneSocketPath()) || !halvane.isRunning(); }));
        ASSERT_TRUE(halvane.isRunning());
    }
    void TearDown() override {
        client->disconnect();
        if (halvane.isRunning()) halvane.terminate();
        time.runUntil([&] { return !halvane.isRunning(); });
    }

    std::shared_ptr<quillo::HalvaneProtocol> proxy() {
        return platform::Task<std::shared_ptr<quillo::HalvaneProtocol>>::run([&] { return client->getProxy(); }).value();
    }
    // Asks until the language server is up and answers, as the
    // application's completion requests do.
    std::optional<quillo::Prediction> predict(const std::string& text, quillo::CursorPosition cursor) {
        std::optional<quillo::Prediction> prediction;
        time.runUntil(
            [&] {
                try {
                    quillo::CompletionContext context("/p/main.swift", text, cursor);
                    prediction = platform::Task<std::optional<quillo::Prediction>>::run([&] {
                                     return client->getCompletion(context, platform::Uuid::random());
                                 }).value();
                    return true;
                } catch (const platform::Error&) {
                    return false;  // not ready yet
                }
            },
            std::chrono::seconds(20));
        return prediction;
    }
    Reply mostRecent() {
        auto p = proxy();
        return platform::withContinuation<Reply>([&](platform::Continuation<Reply> k) {
            p->getMostRecentPrediction([k](auto d, auto e) { k.resume(Reply{d, e}); });
        });
    }
};

}  // namespace

TEST_F(AcceptEndToEnd, editorBufferGetsTheCachedPredictionWithTheCaretAfterIt) {
    const std::string text = "import Foundation\n\nlet\n\nprint(1)\n";
    auto prediction = predict(text, {2, 3});
    ASSERT_TRUE(prediction);
    ASSERT_EQ(prediction->range.start.line, 2);
    ASSERT_EQ(prediction->range.end.line, 2);
    const std::string data = quillo::encodeJson(*prediction);
    proxy()->cachePrediction(data);
    ASSERT_TRUE(time.runUntil([&] { return mostRecent().first == data; }));

    SourceEditorCommandInvocation invocation;
    invocation.commandIdentifier = "com.tollwick.vrex.XcodeExtension.AcceptPredictionCommand";
    invocation.buffer.contentUTI = "public.swift-source";
    invocation.buffer.lines = SourceTextLines({"import Foundation\n", "\n", "let\n", "\n", "print(1)\n"});
    invocation.buffer.selections = {{{2, 3}, {2, 3}}};
    testing_support::ExtensionHost host(testing_support::builtPath("bin/quillo-extension"));
    auto result = host.invoke(invocation, time);
    ASSERT_TRUE(result) << host.errors();
    ASSERT_FALSE(result->error) << result->error->localizedDescription() << host.errors();

    EXPECT_EQ(prediction->text, "let answer = 42");
    EXPECT_EQ(result->lines.all(),
              (std::vector<std::string>{"import Foundation\n", "\n", "let answer = 42\n", "\n", "print(1)\n"}));
    EXPECT_EQ(result->selections, (std::vector<SourceTextRange>{{{2, 15}, {2, 15}}}));
    EXPECT_EQ(host.finish(time), 0);
}
