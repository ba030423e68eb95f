// A stand-in for the completion language server, for tests. It keeps the
// outside program's contract (arguments, port announcement on standard
// error, JSON over HTTP on 127.0.0.1) and checks every request strictly, so a
// wire fault shows as a 400.
//
// Per request, a marker "@@fake:NAME@@" in the document text chooses the
// answer: one (the default), unicode, two, none, canceled, cancelled, error500,
// garbage, slow, close, exit, lines (a three-line function), private (a line
// holding "Zq7PrivateMarker"). Without a
// marker, the first line of the file FAKE_LS_ANSWER_FILE, when it exists,
// names the answer, so a test can change it while the server runs.
// Start-up, by environment:
//   FAKE_LS_START   delay | split | silent | exit | flood | unended | unendedThenText
//                   (default: announce at once; "unended": no line end after the
//                   digits, then nothing more)
//   FAKE_LS_DELAY_MS   the pause of "delay", "split" and "slow" (default 500)
//   FAKE_LS_IGNORE_TERM=1  ignore SIGTERM (only SIGKILL ends it)
//   FAKE_LS_RECORD  a file that gets one JSON line per launch, request and SIGTERM;
//                   a request's line holds the requests of its method in flight
//                   when it came
#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <thread>

using nlohmann::json;

namespace {

int recordFd = -1;
char termLine[128];
size_t termLineLength = 0;

void record(const json& line) {
    if (recordFd < 0) return;
    std::string text = line.dump() + "\n";
    // One write per line with O_APPEND keeps concurrent lines whole.
    [[maybe_unused]] auto n = ::write(recordFd, text.data(), text.size());
}

void onTerm(int) {
    if (recordFd >= 0) [[maybe_unused]] auto n = ::write(recordFd, termLine, termLineLength);
    _exit(0);
}

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Strict checks: exactly the listed keys, each of the listed type.
struct WireFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void expect(bool ok, const std::string& what) {
    if (!ok) throw WireFault(what);
}

void expectKeys(const json& object, std::initializer_list<const char*> required,
                std::initializer_list<const char*> optional, const std::string& where) {
    expect(object.is_object(), where + " is not an object");
    for (auto* k : required) expect(object.contains(k), where + " lacks " + k);
    for (auto& [key, value] : object.items()) {
        bool known = false;
        for (auto* k : required) known |= key == k;
        for (auto* k : optional) known |= key == k;
        expect(known, where + " has unknown key " + key);
        expect(!value.is_null(), where + "." + key + " is null");
    }
}

bool isDigits(const json& v) {
    return v.is_string() && !v.get<std::string>().empty() &&
           v.get<std::string>().find_first_not_of("0123456789") == std::string::npos;
}

void checkMetadata(const json& m) {
    expectKeys(m, {"ide_name", "ide_version", "extension_version", "api_key", "session_id", "request_id"}, {},
               "metadata");
    expect(m["ide_name"] == "xcode", "ide_name");
    expect(m["ide_version"] == "15.0.1", "ide_version");
    expect(m["extension_version"] == "1.6.6", "extension_version");
    expect(m["api_key"].is_string() && !m["api_key"].get<std::string>().empty(), "api_key");
    expect(m["session_id"].is_string() && m["session_id"].get<std::string>().size() == 36, "session_id");
    expect(m["request_id"].is_number_unsigned(), "request_id is not an unsigned number");
}

void checkCompletionsBody(const json& b) {
    expectKeys(b, {"metadata", "document", "editor_options", "other_documents"}, {}, "body");
    checkMetadata(b["metadata"]);
    const json& d = b["document"];
    expectKeys(d, {"text", "editor_language", "language", "cursor_position", "line_ending", "absolute_path",
                   "relative_path"},
               {}, "document");
    expect(d["text"].is_string(), "text");
    static const std::map<std::string, int> languages = {{"objc", 26}, {"obj-c++", 27}, {"plaintext", 30}, {"swift", 43}};
    expect(d["editor_language"].is_string() && languages.count(d["editor_language"]), "editor_language");
    expect(d["language"].is_number_integer() && d["language"] == languages.at(d["editor_language"]), "language");
    expectKeys(d["cursor_position"], {}, {"row", "col"}, "cursor_position");
    for (auto* k : {"row", "col"}) {
        expect(d["cursor_position"].contains(k), std::string("cursor_position lacks ") + k);
        expect(isDigits(d["cursor_position"][k]), std::string("cursor_position.") + k);
    }
    expect(d["line_ending"] == "\n", "line_ending");
    expect(d["absolute_path"].is_string() && d["absolute_path"] == d["relative_path"], "paths");
    const json& o = b["editor_options"];
    expectKeys(o, {"tab_size", "insert_spaces", "disable_autocomplete_in_comments"}, {}, "editor_options");
    expect(o["tab_size"] == 4 && o["insert_spaces"] == true && o["disable_autocomplete_in_comments"] == false,
           "editor_options values");
    expect(b["other_documents"].is_array() && b["other_documents"].empty(), "other_documents");
}

json item(const std::string& id, const std::string& text, const std::string& row, const std::string& col) {
    return {{"completion",
             {{"completionId", id},
              {"text", text},
              {"score", 0.5},
              {"tokens", json::array()},
              {"decodedTokens", json::array()},
              {"probabilities", json::array()},
              {"adjustedProbabilities", json::array()},
              {"generatedLength", "1"}}},
            {"range", {{"startPosition", {{"row", row}, {"col", "0"}}}, {"endPosition", {{"row", row}, {"col", col}}}}},
            {"source", "COMPLETION_SOURCE_NETWORK"}};
}

json successState() { return {{"state", "CODEIUM_STATE_SUCCESS"}, {"message", "ok"}}; }

void answerCompletions(const json& body, httplib::Response& res) {
    const std::string text = body["document"]["text"];
    std::string marker = "one";
    if (auto at = text.find("@@fake:"); at != std::string::npos) {
        auto end = text.find("@@", at + 7);
        if (end != std::string::npos) marker = text.substr(at + 7, end - at - 7);
    } else if (const char* file = std::getenv("FAKE_LS_ANSWER_FILE")) {
        std::ifstream in(file);
        std::string line;
        if (in && std::getline(in, line) && !line.empty()) marker = line;
    }
    const std::string row = body["document"]["cursor_position"]["row"];
    const std::string col = body["document"]["cursor_position"]["col"];
    const std::string id = "fake-" + std::to_string(body["metadata"]["request_id"].get<uint64_t>());

    if (marker == "slow") {
        sleepMs(envInt("FAKE_LS_DELAY_MS", 500));
        marker = "one";
    }
    if (marker == "exit") _exit(7);
    if (marker == "one") {
        res.set_content(json{{"state", successState()}, {"completionItems", {item(id, "let answer = 42", row, col)}}}.dump(),
                        "application/json");
    } else if (marker == "lines") {
        res.set_content(json{{"state", successState()},
                             {"completionItems", {item(id, "func answer() -> Int {\n    return 42\n}", row, col)}}}
                            .dump(),
                        "application/json");
    } else if (marker == "private") {
        // What a user's code would hold, for the tests that keep it out of logs.
        res.set_content(json{{"state", successState()},
                             {"completionItems", {item(id, "let note = \"Zq7PrivateMarker\"", row, col)}}}
                            .dump(),
                        "application/json");
    } else if (marker == "unicode") {
        res.set_content(json{{"state", successState()},
                             {"completionItems", {item(id, "let s = \"\u00e9\u2192\U0001F600\"", row, col)}}}
                            .dump(),
                        "application/json");
    } else if (marker == "two") {
        res.set_content(json{{"state", successState()},
                             {"completionItems", {item(id, "first()", row, col), item(id + "-b", "second()", row, col)}}}
                            .dump(),
                        "application/json");
    } else if (marker == "none") {
        res.set_content(json{{"state", successState()}}.dump(), "application/json");
    } else if (marker == "canceled" || marker == "cancelled") {
        res.status = 500;
        res.set_content(json{{"code", marker}, {"message", "request was " + marker}}.dump(), "application/json");
    } else if (marker == "error500") {
        res.status = 500;
    } else if (marker == "garbage") {
        res.set_content("this is not json", "application/json");
    } else if (marker == "close") {
        // Headers go out, then the connection ends without the body.
        res.set_content_provider(100, "application/json",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
    } else {
        res.status = 400;
        res.set_content("unknown marker " + marker, "text/plain");
    }
}

// Listens with a backlog like a real server's: the library's own is 5, and
// many clients at once would meet resets from the kernel, not from us.
class Server : public httplib::Server {
public:
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "--api_server_url" || std::string(argv[3]) != "--manager_dir") {
        std::cerr << "usage: server --api_server_url URL --manager_dir DIR" << std::endl;
        return 64;
    }
    if (const char* path = std::getenv("FAKE_LS_RECORD")) {
        recordFd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    std::string term = json{{"event", "sigterm"}, {"pid", ::getpid()}}.dump() + "\n";
    termLineLength = std::min(term.size(), sizeof termLine);
    std::memcpy(termLine, term.data(), termLineLength);
    if (std::getenv("FAKE_LS_IGNORE_TERM")) {
        ::signal(SIGTERM, SIG_IGN);
    } else {
        ::signal(SIGTERM, onTerm);
    }

    json args = json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    record({{"event", "launch"},
            {"pid", ::getpid()},
            {"args", args},
            {"cwd", std::filesystem::current_path().string()},
            {"managerDirExists", std::filesystem::is_directory(argv[4])},
            {"openDescriptors", std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                              std::filesystem::directory_iterator())}});

    const std::string start = std::getenv("FAKE_LS_START") ? std::getenv("FAKE_LS_START") : "";
    const int delay = envInt("FAKE_LS_DELAY_MS", 500);
    if (start == "exit") {
        std::cerr << "fake language server: failing before start" << std::endl;
        return 3;
    }

    Server server;
    // More request threads than any client's bound, so that the requests
    // in flight (recorded with each) show the client's bound, not ours.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    std::map<std::string, std::atomic<int>> inFlight;  // by method
    inFlight["Heartbeat"] = 0;
    inFlight["GetCompletions"] = 0;
    auto handle = [&](const std::string& method, const httplib::Request& req, httplib::Response& res) {
        const auto began = std::chrono::steady_clock::now();
        auto& sameMethod = inFlight.at(method);
        json entry = {{"event", "request"}, {"method", method}, {"pid", ::getpid()}, {"inFlight", ++sameMethod}};
        struct Leaving {
            std::atomic<int>& count;
            ~Leaving() { --count; }
        } leaving{sameMethod};
        json body;
        try {
            expect(req.get_header_value("Content-Type") == "application/json", "content type");
            body = json::parse(req.body);
            entry["body"] = body;
            if (method == "Heartbeat") {
                expectKeys(body, {"metadata"}, {}, "body");
                checkMetadata(body["metadata"]);
                res.set_content("{}", "application/json");
            } else {
                checkCompletionsBody(body);
                entry["marker"] = body["document"]["text"];
                answerCompletions(body, res);
            }
        } catch (const std::exception& e) {
            entry["fault"] = e.what();
            if (!entry.contains("body")) entry["rawBody"] = req.body;
            res.status = 400;
            res.set_content(std::string("wire fault: ") + e.what(), "text/plain");
        }
        entry.erase("marker");
        entry["status"] = res.status == -1 ? 200 : res.status;  // the library fills in 200 later
        // Its own handling time, so a benchmark can take it out of a round trip.
        entry["handlingMicroseconds"] =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();
        record(entry);
    };
    const std::string prefix = "/exa.language_server_pb.LanguageServerService/";
    server.Post(prefix + "Heartbeat", [&](const auto& q, auto& r) { handle("Heartbeat", q, r); });
    server.Post(prefix + "GetCompletions", [&](const auto& q, auto& r) { handle("GetCompletions", q, r); });

    // Replies go out in several writes; without this, Nagle's algorithm
    // meeting the client's delayed acknowledgement adds 40 ms to each.
    server.set_tcp_nodelay(true);
    // The library's wait for a kept-alive connection's next request adds
    // milliseconds to each; a connection per request answers at once.
    server.set_keep_alive_max_count(1);
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 2;
    server.widenBacklog();
    std::thread serving([&] { server.listen_after_bind(); });

    std::cout << "fake language server manager dir " << argv[4] << std::endl;
    const std::string announcement = "Language server listening on random port at " + std::to_string(port) + "\n";
    if (start == "delay") sleepMs(delay);
    if (start == "split") {
        const size_t half = announcement.size() - 4;  // cuts through the digits
        writeAll(2, "I0101 starting up\n" + announcement.substr(0, half));
        sleepMs(delay);
        writeAll(2, announcement.substr(half));
    } else if (start == "unended" || start == "unendedThenText") {
        writeAll(2, "I0101 starting up\n" + announcement.substr(0, announcement.size() - 1));
        if (start == "unendedThenText") writeAll(2, " (ready)");
    } else if (start != "silent") {
        writeAll(2, "I0101 starting up\n" + announcement);
    }
    if (start == "flood") {
        // More than a pipe holds: a parent that stops reading would block us.
        std::string line(1023, 'f');
        line += "\n";
        for (int i = 0; i < 4096; ++i) writeAll(2, line);
        record({{"event", "flooded"}, {"pid", ::getpid()}});
    }
    serving.join();
    return 0;
}
