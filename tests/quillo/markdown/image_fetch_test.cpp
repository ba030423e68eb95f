#include "quillo/markdown/image_fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "platform/core/manual_time.hpp"
#include "platform/core/task.hpp"
#include "tests/fakes/loopback/loopback_server.hpp"

using platform::seconds;
using platform::TimePoint;
using quillo::FetchPace;
using quillo::fetchImage;
using quillo::ImageFetchRules;

namespace {

// Loopback addresses stand in for https ones; the rule under test refuses
// every path under /refused.
ImageFetchRules rules() {
    ImageFetchRules rules;
    rules.mayLoad = [](std::string_view url) { return url.find("/refused") == std::string_view::npos; };
    return rules;
}

std::optional<std::string> bodyOf(const std::string& url) {
    try {
        return fetchImage(url, rules());
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

}  // namespace

TEST(ImageFetch, everyRedirectHopPassesTheImageRule) {
    fakes::LoopbackServer server;
    std::atomic<int> refusedServed{0};
    server.http().Get("/image", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("bytes", "image/png");
    });
    server.http().Get("/refused/image", [&](const httplib::Request&, httplib::Response& res) {
        ++refusedServed;
        res.set_content("secret", "image/png");
    });
    server.http().Get(R"(/redirect/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(server.url("/" + req.matches[1].str()));
    });
    server.start();
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/image", "bytes"},
        {"/redirect/image", "bytes"},
        {"/redirect/redirect/image", "bytes"},
        {"/redirect/refused/image", std::nullopt},
        {"/redirect/redirect/refused/image", std::nullopt},
        {"/refused/image", std::nullopt},
        {"/missing", std::nullopt},
    };
    for (const auto& [path, body] : cases) EXPECT_EQ(bodyOf(server.url(path)), body) << path;
    EXPECT_EQ(refusedServed, 0);
}

TEST(FetchPace, endsAFetchThatReceivesUnderTheMinimumInAnyWindow) {
    using Ms = std::chrono::milliseconds;
    const TimePoint start{};
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint64_t>> arrivals;  // (millisecond, bytes)
        int lastGood;                                    // still going at this millisecond
        std::optional<int> firstSlow;                    // ended at this one
    };
    std::vector<std::pair<int, uint64_t>> steady, thin, drip;
    for (int i = 0; i < 40; ++i) steady.emplace_back(500 + 2000 * i, 600);  // 1,200 in any 5 s
    for (int i = 0; i < 40; ++i) thin.emplace_back(500 + 1000 * i, 200);    // 1,000 in any 5 s
    for (int i = 0; i < 40; ++i) drip.emplace_back(5000 * i, 1);            // a byte every 5 s
    const Case cases[] = {
        {"nothing at all", {}, 4999, 5000},
        {"one burst, then nothing", {{100, 4096}}, 5099, 5100},
        {"a kilobyte exactly", {{1000, 1024}}, 5999, 6000},
        {"a byte short", {{1000, 1023}}, 4999, 5000},
        {"steady", steady, 80000, std::nullopt},
        {"thin", thin, 4999, 5000},
        {"a dripping server", drip, 4999, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchPace pace(start, platform::seconds(5), 1024);
        size_t next = 0;
        std::optional<int> slowAt;
        TimePoint lookBefore = start;
        // Every millisecond, so the times the pace names are checked too.
        for (int ms = 0; !slowAt && ms <= c.firstSlow.value_or(c.lastGood); ++ms) {
            for (; next < c.arrivals.size() && c.arrivals[next].first <= ms; ++next)
                pace.received(start + Ms(c.arrivals[next].first), c.arrivals[next].second);
            if (pace.tooSlow(start + Ms(ms))) {
                slowAt = ms;
            } else {
                lookBefore = pace.nextLook(start + Ms(ms));
            }
        }
        EXPECT_EQ(slowAt, c.firstSlow);
        // A fetch that looks only when told to would have ended then too.
        if (slowAt) {
            EXPECT_LE(lookBefore, start + Ms(*slowAt));
        }
    }
}

TEST(ImageFetch, aFetchEndsWhenItReceivesTooLittleOrAtItsDeadline) {
    platform::ManualTime time;
    fakes::LoopbackServer server;
    std::atomic<int> arrived{0};
    server.http().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        ++arrived;
        server.holdUntilReleased();
        res.set_content("late", "image/png");
    });
    server.start();
    auto fetchAfter = [&](ImageFetchRules rules) {
        return platform::Task<std::string>::run(
            [url = server.url("/silent"), rules] { return fetchImage(url, rules); });
    };

    // A server that never answers is dropped after one window.
    auto silent = fetchAfter(rules());
    ASSERT_TRUE(time.runUntil([&] { return arrived == 1; }));
    time.advance(seconds(4.5));
    EXPECT_FALSE(silent.isFinished());
    time.advance(seconds(1));
    ASSERT_TRUE(time.runUntil([&] { return silent.isFinished(); }));
    EXPECT_THROW(silent.value(), std::runtime_error);
    server.release();

    // Whatever the pace, the deadline ends it.
    ImageFetchRules anyPace = rules();
    anyPace.minimumBytes = 0;
    auto slow = fetchAfter(anyPace);
    ASSERT_TRUE(time.runUntil([&] { return arrived == 2; }));
    time.advance(seconds(19.5));
    EXPECT_FALSE(slow.isFinished());
    time.advance(seconds(1));
    ASSERT_TRUE(time.runUntil([&] { return slow.isFinished(); }));
    EXPECT_THROW(slow.value(), std::runtime_error);
    server.release();
}
