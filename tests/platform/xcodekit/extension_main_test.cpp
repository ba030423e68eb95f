#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/core/task.hpp"
#include "platform/xcodekit/extension_main.hpp"
#include "platform/xcodekit/wire_format.hpp"

using namespace platform::xcodekit;
using platform::json::Json;

namespace {

// Adds a line and puts the caret on it.
class AppendLine : public SourceEditorCommand {
public:
    void perform(std::shared_ptr<SourceEditorCommandInvocation> invocation, CompletionHandler done) override {
        auto& buffer = invocation->buffer;
        buffer.lines.insert(buffer.lines.size(), "added\n");
        buffer.selections = {{{static_cast<int64_t>(buffer.lines.size()) - 1, 5}, {static_cast<int64_t>(buffer.lines.size()) - 1, 5}}};
        done(std::nullopt);
    }
};

// Finishes a second later from a worker, then calls its handler again.
class FinishLater : public SourceEditorCommand {
public:
    void perform(std::shared_ptr<SourceEditorCommandInvocation> invocation, CompletionHandler done) override {
        platform::Task<>::run([invocation, done] {
            platform::sleepFor(platform::seconds(1));
            invocation->buffer.lines.insert(0, "late\n");
            done(std::nullopt);
            done(platform::ErrorObject("Twice", 1, "second call"));
        });
    }
};

class Fail : public SourceEditorCommand {
public:
    void perform(std::shared_ptr<SourceEditorCommandInvocation>, CompletionHandler done) override {
        done(platform::ErrorObject("Cmd.Error", 7, "cannot do that"));
    }
};

class Throw : public SourceEditorCommand {
public:
    void perform(std::shared_ptr<SourceEditorCommandInvocation>, CompletionHandler) override {
        throw platform::Error("Cmd.Thrown", 9, "thrown at once");
    }
};

ExtensionManifest manifest() {
    ExtensionManifest m;
    m.bundleIdentifier = "com.example.Ext";
    m.displayName = "Example";
    m.appGroup = "group.example";
    m.commands = {{"ext.append", "Append", "AppendLine"},
                  {"ext.later", "Later", "FinishLater"},
                  {"ext.fail", "Fail", "Fail"},
                  {"ext.throw", "Throw", "Throw"},
                  {"ext.unregistered", "Nobody", "NoSuchClass"}};
    return m;
}

template <class C>
std::shared_ptr<SourceEditorCommand> make() {
    return std::make_shared<C>();
}

const CommandClasses kClasses{{"AppendLine", make<AppendLine>},
                              {"FinishLater", make<FinishLater>},
                              {"Fail", make<Fail>},
                              {"Throw", make<Throw>}};

std::string invocation(const std::string& identifier) {
    SourceEditorCommandInvocation inv;
    inv.commandIdentifier = identifier;
    inv.buffer.contentUTI = "public.plain-text";
    inv.buffer.lines = SourceTextLines({"first\n"});
    return encodeInvocation(inv).dump();
}

struct Served {
    std::mutex mutex;
    std::vector<Json> results;
    bool finished = false;
};

}  // namespace

TEST(ServeInvocations, aLineLongerThanTheMostIsAnsweredWithAnErrorAndTheNextStillServed) {
    platform::ManualTime time;
    const auto fits = invocation("ext.append");
    // The long line ends with the input too: its end is a line's end.
    for (const std::string& after : {"\n" + fits + "\n", std::string()}) {
        std::istringstream in(fits + "\n" + std::string(fits.size() + 1, 'x') + after);
        auto served = std::make_shared<Served>();
        platform::Task<>::run([&in, served, most = fits.size()] {
            serveInvocations(
                manifest(), kClasses, in,
                [served](std::string_view line) {
                    std::lock_guard lock(served->mutex);
                    served->results.push_back(platform::json::parse(line));
                },
                most);
            std::lock_guard lock(served->mutex);
            served->finished = true;
        });
        ASSERT_TRUE(time.runUntil([&] { std::lock_guard l(served->mutex); return served->finished; }));
        const auto& r = served->results;
        ASSERT_EQ(r.size(), after.empty() ? 2u : 3u);
        EXPECT_TRUE(r[0].contains("lines"));
        EXPECT_EQ(r[1]["error"]["domain"], "XcodeKit.InvocationError");
        EXPECT_NE(r[1]["error"]["description"].get<std::string>().find("longer than"), std::string::npos);
        if (!after.empty()) {
            EXPECT_TRUE(r[2].contains("lines")) << "the line after the long one was not served";
        }
    }
}

TEST(ServeInvocations, answersEachLineInOrderUntilInputEnds) {
    platform::ManualTime time;
    platform::LogCapture logs;
    std::istringstream in(invocation("ext.later") + "\n" + invocation("ext.append") + "\n\n" + "{not json\n" +
                          invocation("ext.fail") + "\n" + invocation("ext.unknown") + "\n" +
                          invocation("ext.unregistered") + "\n" + invocation("ext.throw") + "\n" +
                          R"({"commandIdentifier": "ext.append"})" + "\n");
    auto served = std::make_shared<Served>();
    platform::Task<>::run([&in, served] {
        serveInvocations(manifest(), kClasses, in, [served](std::string_view line) {
            std::lock_guard lock(served->mutex);
            served->results.push_back(platform::json::parse(line));
        });
        std::lock_guard lock(served->mutex);
        served->finished = true;
    });
    time.settle();
    {
        std::lock_guard lock(served->mutex);
        EXPECT_TRUE(served->results.empty()) << "answered before the command finished";
    }
    time.advance(platform::seconds(1));
    ASSERT_TRUE(time.runUntil([&] { std::lock_guard l(served->mutex); return served->finished; }));

    const auto& r = served->results;
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0], (Json{{"lines", {"late\n", "first\n"}}, {"selections", Json::array()}}));
    EXPECT_EQ(r[1], (Json{{"lines", {"first\n", "added\n"}},
                          {"selections", {{{"start", {{"line", 1}, {"column", 5}}}, {"end", {{"line", 1}, {"column", 5}}}}}}}));
    auto errorOf = [&](size_t i) { return std::make_pair(r[i]["error"]["domain"], r[i]["error"]["code"]); };
    EXPECT_EQ(errorOf(2), std::make_pair(Json("XcodeKit.InvocationError"), Json(0)));
    EXPECT_EQ(r[3], (Json{{"error", {{"domain", "Cmd.Error"}, {"code", 7}, {"description", "cannot do that"}}}}));
    EXPECT_EQ(errorOf(4), std::make_pair(Json("XcodeKit.InvocationError"), Json(1)));
    EXPECT_EQ(r[4]["error"]["description"], "No command with the identifier \"ext.unknown\"");
    EXPECT_EQ(errorOf(5), std::make_pair(Json("XcodeKit.InvocationError"), Json(1)));
    EXPECT_EQ(r[6], (Json{{"error", {{"domain", "Cmd.Thrown"}, {"code", 9}, {"description", "thrown at once"}}}}));
    EXPECT_EQ(errorOf(7), std::make_pair(Json("XcodeKit.InvocationError"), Json(0)));
    EXPECT_NE(r[7]["error"]["description"].get<std::string>().find("\"buffer\""), std::string::npos);
}
