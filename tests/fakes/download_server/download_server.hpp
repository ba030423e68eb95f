#pragma once
// The release-download site for tests: answers every GET with the gzip of a
// given file, or with one of the faults an installer must survive.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/loopback/loopback_server.hpp"

namespace fakes {

class DownloadServer {
public:
    enum class Mode {
        plain,            // 200 with the gzip
        redirect,         // 302 to the same file under /moved
        notFound,         // 404 with an HTML page
        notGzip,          // 200 with plain text
        truncated,        // 200 with the first half of the gzip
        trailingGarbage,  // 200 with the gzip followed by junk bytes
        trickle,          // 200, then a byte every 20 ms for a minute
        bomb,             // 200 with a small gzip of zeros, twice the payload's size and 1 MiB more
        notProgram,       // 200 with the gzip of a text file
    };

    // Compresses `payload` once with the system's gzip.
    explicit DownloadServer(const std::filesystem::path& payload);
    ~DownloadServer();

    void setMode(Mode mode) { mode_ = mode; }
    // While held, every reply waits until the hold is lifted.
    void holdReplies(bool on);
    std::string baseUrl() const { return server_.url(); }
    const std::string& gzipBytes() const { return gzip_; }
    std::vector<std::string> requestedPaths() const;

private:
    LoopbackServer server_;
    std::string gzip_;
    std::string bomb_;
    std::string notProgram_;
    std::atomic<Mode> mode_{Mode::plain};
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
    bool hold_ = false;
    std::condition_variable holdLifted_;
};

}  // namespace fakes
