#pragma once
// One image's bytes over the network, bounded so that a hostile server holds
// nothing for long: every address on the way (each redirect too) must pass
// the image rule, the whole fetch has one deadline, and a fetch that receives
// under `minimumBytes` in any `window` ends. Times run on the platform clock.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/clock.hpp"

namespace quillo {

struct ImageFetchRules {
    std::function<bool(std::string_view url)> mayLoad;
    uint64_t maxBytes = 8 * 1024 * 1024;
    platform::Duration deadline = platform::seconds(20);
    platform::Duration window = platform::seconds(5);
    uint64_t minimumBytes = 1024;
};

// The rule "a fetch that receives under `minimumBytes` in any `window`
// ends", judged at given times. The first window starts with the fetch.
class FetchPace {
public:
    FetchPace(platform::TimePoint start, platform::Duration window, uint64_t minimumBytes);
    void received(platform::TimePoint at, uint64_t bytes);
    // Whether the window that ends at `now` holds too few bytes.
    bool tooSlow(platform::TimePoint now);
    // After a tooSlow(now) that said no: the earliest time the answer can
    // change, or a time not after `now` when only new bytes could change it.
    platform::TimePoint nextLook(platform::TimePoint now) const;

private:
    struct Arrival {
        platform::TimePoint time;
        uint64_t bytes;
    };
    platform::TimePoint start_;
    platform::Duration window_;
    uint64_t minimumBytes_;
    std::deque<Arrival> arrivals_;  // those inside the window
    uint64_t windowBytes_ = 0;
};

// The body of a 200 reply. Throws std::runtime_error for anything else: an
// address the rule refuses, another status, a transport failure, the deadline,
// a fetch too slow, the calling task's cancellation.
std::string fetchImage(const std::string& url, const ImageFetchRules& rules);

}  // namespace quillo
