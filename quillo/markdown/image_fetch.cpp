#include "quillo/markdown/image_fetch.hpp"

#include <mutex>
#include <stdexcept>
#include <stop_token>

#include "platform/core/task.hpp"
#include "platform/net/http.hpp"

namespace quillo {

using platform::TimePoint;

FetchPace::FetchPace(TimePoint start, platform::Duration window, uint64_t minimumBytes)
    : start_(start), window_(window), minimumBytes_(minimumBytes) {}

void FetchPace::received(TimePoint at, uint64_t bytes) {
    arrivals_.push_back({at, bytes});
    windowBytes_ += bytes;
}

bool FetchPace::tooSlow(TimePoint now) {
    // The window is (now - window, now].
    while (!arrivals_.empty() && arrivals_.front().time <= now - window_) {
        windowBytes_ -= arrivals_.front().bytes;
        arrivals_.pop_front();
    }
    return now - start_ >= window_ && windowBytes_ < minimumBytes_;
}

TimePoint FetchPace::nextLook(TimePoint now) const {
    // Before the first full window, its end; after it, the sum can fall only
    // when the oldest bytes leave the window.
    const TimePoint firstFull = start_ + window_;
    if (now < firstFull || arrivals_.empty()) return firstFull;
    return arrivals_.front().time + window_;
}

namespace {

// Receives the reply on its queue and keeps the bytes of the last window,
// for the waiting caller to judge.
class ImageFetch final : public platform::net::StreamDelegate {
public:
    ImageFetch(ImageFetchRules rules, TimePoint start)
        : rules_(std::move(rules)), pace_(start, rules_.window, rules_.minimumBytes) {}

    std::optional<platform::net::Request> willRedirect(const platform::net::Response&,
                                                       platform::net::Request proposed) override {
        // Refused: the exchange ends with the redirect reply, which is no image.
        if (!rules_.mayLoad(proposed.url)) return std::nullopt;
        return proposed;
    }

    void didReceiveResponse(const platform::net::Response&) override {}

    void didReceiveData(const std::string& bytes) override {
        std::lock_guard lock(mutex_);
        body_ += bytes;
        pace_.received(platform::Clock::current().now(), bytes.size());
    }

    void didComplete(const std::optional<platform::net::Response>& response,
                     const std::optional<platform::ErrorObject>& error) override {
        {
            std::lock_guard lock(mutex_);
            succeeded_ = !error && response && response->statusCode == 200;
        }
        finished_.request_stop();
    }

    // Requested when the exchange ends, or to stop waiting for it.
    std::stop_source& finished() { return finished_; }

    enum class Verdict { waiting, done, tooSlow };

    // Whether the fetch is over, and else the time to look again.
    Verdict judge(TimePoint now, TimePoint& lookAgain) {
        std::lock_guard lock(mutex_);
        if (finished_.stop_requested()) return Verdict::done;
        if (pace_.tooSlow(now)) return Verdict::tooSlow;
        lookAgain = pace_.nextLook(now);
        return Verdict::waiting;
    }

    std::string takeBody() {
        std::lock_guard lock(mutex_);
        if (!succeeded_) throw std::runtime_error("image fetch failed");
        return std::move(body_);
    }

private:
    const ImageFetchRules rules_;
    std::mutex mutex_;
    std::string body_;
    FetchPace pace_;
    bool succeeded_ = false;
    std::stop_source finished_;
};

}  // namespace

std::string fetchImage(const std::string& url, const ImageFetchRules& rules) {
    if (!rules.mayLoad(url)) throw std::runtime_error("image address refused");
    platform::net::Request request;
    request.url = url;
    request.timeout = rules.deadline;
    request.maxResponseBytes = rules.maxBytes;
    // No cookie store and no credentials: a plain GET.
    platform::Clock& clock = platform::Clock::current();
    const TimePoint start = clock.now();
    auto fetch = std::make_shared<ImageFetch>(rules, start);
    const TimePoint deadline = start + rules.deadline;
    auto stream =
        platform::net::StreamTask::start(request, fetch, std::make_shared<platform::SerialQueue>("image fetch"));
    // The calling task's cancellation ends the wait below.
    std::stop_callback onCancel(platform::currentStopToken(), [fetch] { fetch->finished().request_stop(); });
    while (true) {
        const TimePoint now = clock.now();
        TimePoint lookAgain = deadline;
        const auto verdict = fetch->judge(now, lookAgain);
        if (verdict == ImageFetch::Verdict::done) break;
        if (verdict == ImageFetch::Verdict::tooSlow || now >= deadline) {
            stream.cancel();
            throw std::runtime_error(verdict == ImageFetch::Verdict::tooSlow ? "image fetch too slow"
                                                                              : "image fetch past its deadline");
        }
        clock.sleepUntil(lookAgain > now ? std::min(lookAgain, deadline) : deadline, fetch->finished().get_token());
    }
    stream.cancel();  // cancelled by the task: nothing more; finished: does nothing
    return fetch->takeBody();
}

}  // namespace quillo
