// The quillo-extension program as the editor runs it: a child process that
// answers invocations on its standard output, here against the service
// double on the real socket.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extension/accept_prediction_command.hpp"
#include "platform/process/process.hpp"
#include "platform/xcodekit/extension_manifest.hpp"
#include "shared/preferences.hpp"
#include "tests/extension/extension_host.hpp"
#include "tests/extension/service_fixture.hpp"
#include "tests/support/sanitizers.hpp"

using platform::xcodekit::ExtensionManifest;
using platform::xcodekit::SourceEditorCommandInvocation;
using platform::xcodekit::SourceTextLines;
using platform::xcodekit::SourceTextRange;
using testing_support::builtPath;

namespace {
const char* kAcceptCommand = "com.tollwick.vrex.XcodeExtension.AcceptPredictionCommand";

std::filesystem::path program() { return builtPath("bin/quillo-extension"); }

SourceEditorCommandInvocation acceptInvocation() {
    SourceEditorCommandInvocation invocation;
    invocation.commandIdentifier = kAcceptCommand;
    invocation.buffer.contentUTI = "public.swift-source";
    invocation.buffer.lines = SourceTextLines({"import Foundation\n", "\n", "func f() {\n", "    ret\n", "}\n"});
    invocation.buffer.selections = {{{3, 7}, {3, 7}}};
    return invocation;
}
}  // namespace

TEST(ExtensionProgram, declaresItsNameAndCommandBesideItself) {
    auto manifest = ExtensionManifest::load(ExtensionManifest::pathBeside(program()));
    EXPECT_EQ(manifest.displayName, "Quillo Extension");
    EXPECT_EQ(manifest.bundleIdentifier, "com.tollwick.vrex.XcodeExtension");
    EXPECT_EQ(manifest.appGroup, "X9QZ4RK2WT.com.tollwick.vrex.group");
    ASSERT_EQ(manifest.commands.size(), 1u);
    EXPECT_EQ(manifest.commands[0].name, "Accept Autocompletion");
    EXPECT_EQ(manifest.commands[0].identifier, kAcceptCommand);
    EXPECT_EQ(manifest.commands[0].className, "AcceptPredictionCommand");
}

// Kate starts the program at each acceptance: the systemd library and its
// six dependencies would cost each start about 15 ms of loading.
TEST(ExtensionProgram, loadsNoSystemdLibraryAtStart) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    // The dynamic loader lists what it loads and runs nothing.
    environment.emplace_back("LD_TRACE_LOADED_OBJECTS=1");
    auto listed = std::make_shared<std::string>();
    auto lock = std::make_shared<std::mutex>();
    platform::Process loader;
    loader.setExecutable(program().string());
    loader.setEnvironment(environment);
    loader.setStandardOutput(platform::Process::Stream::pipe);
    loader.setStandardOutputHandler([listed, lock](std::string_view chunk) {
        std::lock_guard hold(*lock);
        listed->append(chunk);
    });
    loader.launch();
    loader.waitUntilExit();
    std::lock_guard hold(*lock);
    EXPECT_NE(listed->find("libstdc++"), std::string::npos) << *listed;
    EXPECT_EQ(listed->find("libsystemd"), std::string::npos) << *listed;
}

using ExtensionProgramAgainstService = testing_support::ServiceFixture;

TEST_F(ExtensionProgramAgainstService, appliesTheCachedPredictionAndKeepsItsOutputForResults) {
    startService();
    cache(R"({"id":"c1","text":"    return 42","range":{"start":{"line":3,"character":7},"end":{"line":3,"character":7}}})");

    testing_support::ExtensionHost host(program());
    auto result = host.invoke(acceptInvocation(), time_);
    ASSERT_TRUE(result) << host.errors();
    ASSERT_FALSE(result->error) << result->error->localizedDescription();
    EXPECT_EQ(result->lines.all(),
              (std::vector<std::string>{"import Foundation\n", "\n", "func f() {\n", "    return 42\n", "}\n"}));
    EXPECT_EQ(result->selections, (std::vector<SourceTextRange>{{{3, 13}, {3, 13}}}));

    auto unknown = acceptInvocation();
    unknown.commandIdentifier = "com.tollwick.vrex.XcodeExtension.Nothing";
    result = host.invoke(unknown, time_);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->domain, "XcodeKit.InvocationError");

    // The extension sends its calculation from a worker without waiting for
    // the answer; it goes out while the program runs, which the editor keeps
    // it doing, so it is waited for before the program is ended.
    EXPECT_TRUE(time_.runUntil([&] { return service_->count("performCalculationWithFirstNumber:secondNumber:with:") >= 1; }));
    EXPECT_EQ(host.finish(time_), 0);
    EXPECT_EQ(host.output(), "");
    // Printed diagnostics go to standard error, never between results.
    EXPECT_NE(host.errors().find("Prediction(id: \"c1\""), std::string::npos) << host.errors();
    EXPECT_TRUE(quillo::Preferences::isExtensionInstalled());
}

// As Kate's External Tool: the text of the acceptance the application
// handed the service alone on standard output, nothing on standard error
// (Kate would show it); without one, nothing to insert, one line why and
// status 1. The service's most recent prediction is never printed: a newer
// one may have come between the application's look at the editor and the
// tool's run.
TEST_F(ExtensionProgramAgainstService, printsOnlyTheAcceptanceTheApplicationHandedTheService) {
    struct Run {
        std::string out;
        std::string err;
        int status = -1;
    };
    auto run = [&] {
        auto result = std::make_shared<Run>();
        auto lock = std::make_shared<std::mutex>();
        platform::Process tool;
        tool.setExecutable(program().string());
        tool.setArguments({"--print-replacement"});
        tool.setStandardOutput(platform::Process::Stream::pipe);
        tool.setStandardError(platform::Process::Stream::pipe);
        tool.setStandardOutputHandler([result, lock](std::string_view chunk) {
            std::lock_guard hold(*lock);
            result->out += chunk;
        });
        tool.setStandardErrorHandler([result, lock](std::string_view chunk) {
            std::lock_guard hold(*lock);
            result->err += chunk;
        });
        tool.launch();
        // The tool gives up after its own time limit; a start and an exit
        // fit in two seconds more.
        const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(
            quillo::AcceptPredictionCommand::kTimeLimit + std::chrono::seconds(2));
        EXPECT_TRUE(time_.runUntil([&] { return !tool.isRunning(); }, bound * testing_support::kRealTimeStretch))
            << "the tool ran past its time limit";
        result->status = tool.waitUntilExit().status;
        std::lock_guard hold(*lock);
        return *result;
    };
    auto expectNothing = [](const Run& run, const char* when) {
        EXPECT_EQ(run.out, "") << when;
        EXPECT_EQ(run.err, "quillo-extension: no prediction to insert\n") << when;
        EXPECT_EQ(run.status, 1) << when;
    };
    startService();
    expectNothing(run(), "nothing held");
    cache(R"({"id":"c1","text":"let answer = 42\n","range":{"start":{"line":2,"character":0},"end":{"line":2,"character":0}}})");
    expectNothing(run(), "a prediction cached, none accepted");

    offer(R"({"id":"a1","text":"t answer = 42"})");
    cache(R"({"id":"c2","text":"let question = 6 * 9\n","range":{"start":{"line":2,"character":0},"end":{"line":2,"character":0}}})");
    const Run printed = run();
    EXPECT_EQ(printed.out, "t answer = 42");
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(printed.status, 0);
    expectNothing(run(), "taken once");
}
