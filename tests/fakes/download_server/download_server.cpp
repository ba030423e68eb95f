#include "tests/fakes/download_server/download_server.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/process/process.hpp"

namespace fakes {

namespace {

// The gzip of a file, or of bytes given on standard input.
std::string gzipOf(const std::filesystem::path& file, const std::string* input = nullptr) {
    platform::Process gzip;
    std::string out;
    gzip.setExecutable("/bin/gzip");
    gzip.setArguments(input ? std::vector<std::string>{"-c", "-n"} : std::vector<std::string>{"-c", "-n", file.string()});
    if (input) gzip.setStandardInput(platform::Process::Stream::pipe);
    gzip.setStandardOutput(platform::Process::Stream::pipe);
    gzip.setStandardOutputHandler([&](std::string_view chunk) { out += chunk; });
    gzip.launch();
    if (input) {
        gzip.writeStandardInput(*input);
        gzip.closeStandardInput();
    }
    if (gzip.waitUntilExit().status != 0) throw std::runtime_error("gzip failed");
    return out;
}

}  // namespace

DownloadServer::DownloadServer(const std::filesystem::path& payload) : gzip_(gzipOf(payload)) {
    // Twice the payload: past any limit that leaves room for the payload
    // itself, however large a sanitizer build makes it.
    const std::string zeros(2 * std::filesystem::file_size(payload) + (1 << 20), '\0');
    bomb_ = gzipOf({}, &zeros);
    const std::string text = "#!/bin/sh\necho this is a script, not the server\n";
    notProgram_ = gzipOf({}, &text);
    server_.http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::unique_lock lock(mutex_);
            paths_.push_back(req.path);
            holdLifted_.wait(lock, [this] { return !hold_; });
        }
        const Mode mode = req.path.starts_with("/moved/") ? Mode::plain : mode_.load();
        switch (mode) {
        case Mode::plain:
            res.set_content(gzip_, "application/gzip");
            break;
        case Mode::redirect:
            res.set_redirect(server_.url() + "/moved" + req.path, 302);
            break;
        case Mode::notFound:
            res.status = 404;
            res.set_content("<html><body>Not Found</body></html>", "text/html");
            break;
        case Mode::notGzip:
            res.set_content("this is plain text, not an archive\n", "text/plain");
            break;
        case Mode::truncated:
            res.set_content(gzip_.substr(0, gzip_.size() / 2), "application/gzip");
            break;
        case Mode::trailingGarbage:
            res.set_content(gzip_ + "trailing junk that is not gzip", "application/gzip");
            break;
        case Mode::trickle:
            res.set_chunked_content_provider("application/gzip", [this](size_t offset, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (offset >= 3000) {
                    sink.done();
                    return true;
                }
                return sink.write(gzip_.data() + offset % gzip_.size(), 1);
            });
            break;
        case Mode::bomb:
            res.set_content(bomb_, "application/gzip");
            break;
        case Mode::notProgram:
            res.set_content(notProgram_, "application/gzip");
            break;
        }
    });
    server_.start();
}

DownloadServer::~DownloadServer() { holdReplies(false); }

void DownloadServer::holdReplies(bool on) {
    {
        std::lock_guard lock(mutex_);
        hold_ = on;
    }
    holdLifted_.notify_all();
}

std::vector<std::string> DownloadServer::requestedPaths() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

}  // namespace fakes
