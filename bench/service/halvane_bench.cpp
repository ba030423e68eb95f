// Completion requests with a 100 KB file through halvane to the fake
// language server, beside a bare socket client posting the same HTTP bytes
// straight to the fake, in rounds (QUILLO_BENCH_ROUNDS, 3 unless set), the
// load noted. Within a round the ways of sending take turns in short blocks,
// so each meets the same load. Halvane is measured with a bare client of its own:
// one socket per client writing the call frame the service takes and
// reading the reply frame, so the figure is what halvane adds between a
// caller and the language server. A second line goes through the app's
// HalvaneClient (one task per request, as the app asks), to show what that
// client costs on top.
//   one    one request at a time: p50 and p99, and the processor time per
//          request of every process taking part (wall time on a busy
//          machine includes waiting for a processor at each hand-over);
//   burst  50 clients x 40 requests at once: throughput, p50 and p99,
//          halvane's peak threads and memory;
//   crowd  1,100 clients with one request each, all at once: halvane's peak
//          threads (past its connection limit some are refused);
//   idle   halvane's memory and threads at start, once its language server
//          is up and has answered (what every later figure includes), and
//          30 s after the requests.
// A plain timed driver, one line per figure; arguments are ignored.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/core/json.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/process/process.hpp"
#include "service/codeium_auth.hpp"
#include "service/language_name.hpp"
#include "service/wire_format.hpp"
#include "shared/halvane_client.hpp"
#include "shared/halvane_transport.hpp"
#include "shared/keychain.hpp"
#include "tests/service/fake_language_server.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/raw_frame.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillo;
using testing_support::statusField;
using Clock = std::chrono::steady_clock;

// How long halvane is left quiet before its memory is read.
constexpr int kQuiet = 30;

const CompletionContext kContext{"/bench/File.swift", std::string(100 * 1024 - 1, 'x') + "\n", {1, 0}};

// The yardstick: one connection per request, as halvane's client has with
// the fake, posting the bytes halvane posts for the same completion.
class BareClient {
public:
    BareClient(int port, std::string body) : port_(port) {
        std::ostringstream request;
        request << "POST /exa.language_server_pb.LanguageServerService/GetCompletions HTTP/1.1\r\n"
                << "Host: 127.0.0.1:" << port << "\r\nAccept: */*\r\nContent-Type: application/json\r\n"
                << "Content-Length: " << body.size() << "\r\n\r\n"
                << body;
        request_ = request.str();
    }

    // True when a 200 with a completion came back.
    bool post() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        for (size_t sent = 0; answered && sent < request_.size();) {
            const ssize_t n = ::send(fd, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL);
            answered = n > 0;
            sent += answered ? static_cast<size_t>(n) : 0;
        }
        std::string reply;
        char buffer[16384];
        for (ssize_t n; answered && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return answered && reply.rfind("HTTP/1.1 200", 0) == 0 && reply.find("completionItems") != std::string::npos;
    }

private:
    int port_;
    std::string request_;
};

// Halvane's own client, as bare as the yardstick: one Unix socket per
// client, the getCompletion call frame written whole (the context's JSON and
// a task id, as the app's client sends them), the reply frame read back.
class BareHalvaneClient {
public:
    explicit BareHalvaneClient(fs::path socket) : socket_(std::move(socket)) {
        const auto taskId = platform::Uuid::random().bytes();
        frame_ = testing_support::RawFrame()
                     .u8(2)  // a call
                     .u64(0)
                     .bytes(HalvaneProtocol::kOperationNames[1])
                     .u32(2)
                     .u8(1 << 2)  // data
                     .bytes(encodeJson(kContext))
                     .u8(1 << 3)  // a UUID
                     .raw(std::string_view(reinterpret_cast<const char*>(taskId.data()), taskId.size()))
                     .framed();
    }
    ~BareHalvaneClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    BareHalvaneClient(const BareHalvaneClient&) = delete;
    BareHalvaneClient& operator=(const BareHalvaneClient&) = delete;

    // True when a reply holding a prediction came back. A connection that
    // failed is closed; the next request connects anew, as the app's does.
    bool post() {
        if (fd_ < 0 && !connect()) return false;
        if (exchange()) return true;
        ::close(fd_);
        fd_ = -1;
        return false;
    }

private:
    bool exchange() {
        const uint64_t id = ++calls_;
        std::memcpy(frame_.data() + 5, &id, sizeof id);  // little-endian, after the length and the type
        if (!io(frame_.data(), frame_.size(), true)) return false;
        char header[4];
        if (!io(header, sizeof header, false)) return false;
        uint32_t length;
        std::memcpy(&length, header, sizeof length);
        reply_.resize(length);
        if (!io(reply_.data(), length, false)) return false;
        // type, id, value count, then the first value's kind
        return length > 13 && reply_[0] == 3 && std::memcmp(reply_.data() + 1, &id, sizeof id) == 0 &&
               reply_[13] == (1 << 2);
    }

    // Connected at the first request, as the app's client is.
    bool connect() {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_.c_str());
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
        ::close(fd_);
        fd_ = -1;
        return false;
    }

    bool io(char* p, size_t n, bool sending) {
        while (n > 0) {
            const ssize_t done = sending ? ::send(fd_, p, n, MSG_NOSIGNAL) : ::recv(fd_, p, n, 0);
            if (done <= 0) return false;
            p += done;
            n -= static_cast<size_t>(done);
        }
        return true;
    }

    fs::path socket_;
    int fd_ = -1;
    uint64_t calls_ = 0;
    std::string frame_;
    std::string reply_;
};

// What halvane's client to the language server posts for kContext.
std::string completionBody() {
    auto auth = std::make_shared<CodeiumAuth>([] { return std::optional<std::string>("bench-key"); });
    wire::CompletionsRequest request;
    request.body.metadata = auth->getMetadata();
    auto& document = request.body.document;
    document.text = kContext.text();
    document.editor_language = languageNameFromFilePath(kContext.filePath());
    document.language = wire::languagePacketType(document.editor_language);
    document.cursor_position = {std::to_string(kContext.cursorPosition().line),
                                std::to_string(kContext.cursorPosition().character)};
    document.line_ending = "\n";
    document.absolute_path = kContext.filePath();
    document.relative_path = kContext.filePath();
    return platform::json::dump(request.body.toJson());
}

// A process's processor time so far, user and system, in microseconds.
long cpuMicroseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.empty()) return 0;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    return (user + system) * 1'000'000 / ::sysconf(_SC_CLK_TCK);
}

// The processes a request passes through: this one, halvane (none for the
// bare client), the fake.
struct Processes {
    pid_t client = 0, halvane = 0, fake = 0;
    // Processor time so far of each, in that order.
    std::vector<long> cpu() const {
        std::vector<long> times;
        for (pid_t pid : {client, halvane, fake}) times.push_back(pid ? cpuMicroseconds(pid) : 0);
        return times;
    }
};

// The children of a process, from every one of its threads.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;) children.push_back(child);
    }
    return children;
}

std::string residentMemory(pid_t pid) {
    auto field = [pid](const std::string& file, const std::string& name) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(name + ":", 0) == 0) return std::to_string(std::atol(line.c_str() + name.size() + 1)) + " kB";
        }
        return std::string("?");
    };
    return "VmRSS " + field("status", "VmRSS") + " (RssAnon " + field("status", "RssAnon") + ", RssFile " +
           field("status", "RssFile") + "), " + std::to_string(statusField(pid, "Threads")) + " threads";
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return "load " + one;
}

template <class F>
auto inTask(F&& f) {
    return platform::Task<decltype(f())>::run(std::forward<F>(f)).value();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

struct Round {
    std::vector<double> latencies;  // ms, of the requests answered
    double seconds = 0;
    long cpu = 0;                   // us, every process taking part
    std::vector<long> cpuByProcess = std::vector<long>(3); // us: client, halvane, fake
    int failures = 0;
    long peakThreads = 0;           // halvane's

    // Adds a block of the same side.
    void add(const Round& block) {
        latencies.insert(latencies.end(), block.latencies.begin(), block.latencies.end());
        seconds += block.seconds;
        cpu += block.cpu;
        for (size_t i = 0; i < cpuByProcess.size(); ++i) cpuByProcess[i] += block.cpuByProcess[i];
        failures += block.failures;
        peakThreads = std::max(peakThreads, block.peakThreads);
    }
};

// One way of sending requests: how a client is made, the processes its
// requests pass through, and how the side lets its clients' connections go.
struct Side {
    std::function<std::function<bool()>()> makeClient;
    Processes processes;
    std::function<void()> leave = [] {};
};

using Clients = std::vector<std::function<bool()>>;

// Every client at once, each sending `requests` one after another.
Round run(const Clients& clients, const Processes& processes, int requests, pid_t halvane) {
    Round round;
    std::mutex mutex;
    std::atomic<bool> sampling{true};
    // Its reads count as the client's processor time: a hundred a second.
    std::thread sampler([&] {
        while (sampling) {
            round.peakThreads = std::max(round.peakThreads, statusField(halvane, "Threads"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const std::vector<long> cpuBefore = processes.cpu();
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (const auto& client : clients) {
        threads.emplace_back([&] {
            std::vector<double> mine;
            int failed = 0;
            for (int i = 0; i < requests; ++i) {
                const auto before = Clock::now();
                bool answered = false;
                try {
                    answered = client();
                } catch (const std::exception&) {
                }
                if (answered) {
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
                } else {
                    ++failed;
                }
            }
            std::lock_guard lock(mutex);
            round.latencies.insert(round.latencies.end(), mine.begin(), mine.end());
            round.failures += failed;
        });
    }
    for (auto& t : threads) t.join();
    round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    round.cpuByProcess = processes.cpu();
    for (size_t i = 0; i < cpuBefore.size(); ++i) {
        round.cpuByProcess[i] -= cpuBefore[i];
        round.cpu += round.cpuByProcess[i];
    }
    sampling = false;
    sampler.join();
    return round;
}

Clients make(const Side& side, int count) {
    Clients clients;
    for (int c = 0; c < count; ++c) clients.push_back(side.makeClient());
    return clients;
}

// The sides take turns in short blocks, `requests` per client in all, so
// that every side meets the same load: the machine's load moves within a
// second, and sides measured one after the other compare different moments.
// With `connectEachBlock` a side's clients connect for each of its blocks
// and leave after it, so the sides' connections never add up past the
// service's bound on open connections.
std::vector<Round> inTurns(const std::vector<Side>& sides, int clients, int requests, int blocks,
                           bool connectEachBlock, pid_t halvane) {
    std::vector<Round> rounds(sides.size());
    std::vector<Clients> kept(sides.size());
    if (!connectEachBlock) {
        for (size_t s = 0; s < sides.size(); ++s) kept[s] = make(sides[s], clients);
    }
    for (int b = 0; b < blocks; ++b) {
        const int share = requests / blocks + (b < requests % blocks ? 1 : 0);
        // The side that leads changes each block, so none always follows
        // another's leftovers.
        for (size_t i = 0; i < sides.size(); ++i) {
            const size_t s = (i + static_cast<size_t>(b)) % sides.size();
            if (!connectEachBlock) {
                rounds[s].add(run(kept[s], sides[s].processes, share, halvane));
                continue;
            }
            rounds[s].add(run(make(sides[s], clients), sides[s].processes, share, halvane));
            sides[s].leave();
        }
    }
    kept.clear();
    for (const auto& side : sides) side.leave();
    return rounds;
}

std::string describe(const Round& r, bool threads) {
    const size_t answered = r.latencies.size();
    std::ostringstream out;
    out << std::fixed << std::setprecision(0) << answered / r.seconds << " requests/s, p50 " << std::setprecision(2)
        << percentile(r.latencies, 0.5) << " ms, p99 " << percentile(r.latencies, 0.99) << " ms, processor "
        << std::setprecision(0) << (answered ? r.cpu / static_cast<long>(answered) : 0) << " us per request";
    if (answered) {
        const auto n = static_cast<long>(answered);
        out << " (client " << r.cpuByProcess[0] / n;
        if (threads) out << ", halvane " << r.cpuByProcess[1] / n;
        out << ", fake " << r.cpuByProcess[2] / n << ")";
    }
    if (r.failures > 0) out << ", " << r.failures << " failed";
    if (threads) out << ", halvane peak threads " << r.peakThreads;
    return out.str();
}

}  // namespace

int main(int, char** argv) {
    testing_support::reexecInKeyringSession(argv);
    platform::MainQueue::adoptCurrentThread();
    testing_support::TempDir dir;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("HALVANE_RELEASE_HOST", "http://127.0.0.1:9", 1);
    testing_fakes::preinstall(dir / "data" / "com.tollwick.vrex.Halvane" / "Codeium");
    if (!Keychain::set(Keychain::codeiumApiKeyKey, "bench-key")) {
        std::cerr << "bench_service: no keyring" << std::endl;
        return 1;
    }
    const int rounds = std::getenv("QUILLO_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("QUILLO_BENCH_ROUNDS"))) : 3;
    // The client logs every request; keep the figures readable.
    if (!std::freopen("/dev/null", "w", stderr)) std::perror("bench_service: stderr");
    platform::Process halvane;
    halvane.setExecutable(HALVANE_PROGRAM);
    halvane.setStandardError(platform::Process::Stream::null);
    halvane.launch();
    const pid_t pid = halvane.processIdentifier();
    for (int i = 0; i < 500 && !fs::exists(halvaneSocketPath()); ++i) usleep(10000);
    usleep(200000);
    const std::string idleBefore = residentMemory(pid);
    auto first = HalvaneClient::make({[] { return halvaneSocketPath(); }, [] {}, [] {}});
    auto proxy = inTask([&] { return first->getProxy(); });
    for (int i = 0; i < 500; ++i) {
        try {
            if (inTask([&] { return first->getCompletion(kContext, platform::Uuid::random()); })) break;
        } catch (const std::exception&) {
            usleep(10000);
        }
    }
    const std::string port = platform::withContinuation<std::string>([&](platform::Continuation<std::string> k) {
        proxy->getServerPort([k](auto port, auto) { k.resume(port.value_or("")); });
    });
    // Memory once the language server is up and has answered, after the
    // same quiet as the figure after the requests: what every later figure
    // holds besides what the requests left.
    first->disconnect();
    std::this_thread::sleep_for(std::chrono::seconds(kQuiet));
    const std::string serverUp = residentMemory(pid);
    const BareClient bare(std::atoi(port.c_str()), completionBody());
    if (!bare.post()) {
        std::cout << "bench_service: the bare client got no completion from the fake" << std::endl;
        return 1;
    }
    const auto children = childrenOf(pid);
    const pid_t fake = children.empty() ? 0 : children.front();
    const Processes throughHalvane{::getpid(), pid, fake}, straight{::getpid(), 0, fake};

    // Clients of halvane come and go, as editors' windows do.
    std::mutex clientsMutex;
    std::vector<std::shared_ptr<HalvaneClient>> clients;
    auto halvaneClient = [&] {
        auto client = HalvaneClient::make({[] { return halvaneSocketPath(); }, [] {}, [] {}});
        std::lock_guard lock(clientsMutex);
        clients.push_back(client);
        return std::function<bool()>([client] {
            return inTask([&] { return client->getCompletion(kContext, platform::Uuid::random()); }).has_value();
        });
    };
    auto leave = [&] {
        for (auto& client : clients) client->disconnect();
        clients.clear();
    };
    auto bareClient = [&] { return std::function<bool()>([&bare] { return bare.post(); }); };
    auto bareHalvaneClient = [] {
        return std::function<bool()>(
            [client = std::make_shared<BareHalvaneClient>(halvaneSocketPath())] { return client->post(); });
    };
    auto ratio = [](double a, double b) {
        std::ostringstream out;
        out << std::fixed << std::setprecision(2) << a / std::max(b, 1e-9);
        return out.str();
    };
    auto cpuRatio = [&](const Round& a, const Round& b) {
        return ratio(static_cast<double>(a.cpu) / static_cast<double>(std::max<size_t>(1, a.latencies.size())),
                     static_cast<double>(b.cpu) / static_cast<double>(std::max<size_t>(1, b.latencies.size())));
    };

    auto throughputRatio = [&](const Round& a, const Round& b) {
        return ratio(static_cast<double>(a.latencies.size()) / std::max(a.seconds, 1e-9),
                     static_cast<double>(b.latencies.size()) / std::max(b.seconds, 1e-9));
    };
    // halvane through a bare client, the yardstick, halvane through the app's client
    const std::vector<Side> sides{{bareHalvaneClient, throughHalvane}, {bareClient, straight}, {halvaneClient, throughHalvane, leave}};
    // Halvane's most threads with 1, 50 and 1,100 clients, over every round.
    long threadsWithOne = 0, threadsWithBurst = 0, threadsWithCrowd = 0;
    constexpr int kOneAtATime = 200;
    constexpr int kOneBlocks = 20;
    constexpr int kClients = 50;
    constexpr int kPerClient = 40;
    constexpr int kBurstBlocks = 4;
    for (int r = 1; r <= rounds; ++r) {
        const auto turns = inTurns(sides, 1, kOneAtATime, kOneBlocks, false, pid);
        const Round &viaHalvane = turns[0], &viaBare = turns[1], &viaClient = turns[2];
        threadsWithOne = std::max({threadsWithOne, viaHalvane.peakThreads, viaClient.peakThreads});
        std::cout << "one round " << r << " (" << load() << "): halvane " << describe(viaHalvane, true) << "; bare "
                  << describe(viaBare, false) << "; halvane / bare p50 "
                  << ratio(percentile(viaHalvane.latencies, 0.5), percentile(viaBare.latencies, 0.5)) << ", p99 "
                  << ratio(percentile(viaHalvane.latencies, 0.99), percentile(viaBare.latencies, 0.99))
                  << ", processor per request " << cpuRatio(viaHalvane, viaBare) << std::endl;
        std::cout << "  through the app's HalvaneClient: " << describe(viaClient, true) << "; / bare p50 "
                  << ratio(percentile(viaClient.latencies, 0.5), percentile(viaBare.latencies, 0.5)) << ", p99 "
                  << ratio(percentile(viaClient.latencies, 0.99), percentile(viaBare.latencies, 0.99)) << std::endl;
    }
    for (int r = 1; r <= rounds; ++r) {
        const auto turns = inTurns(sides, kClients, kPerClient, kBurstBlocks, true, pid);
        const Round &viaHalvane = turns[0], &viaBare = turns[1], &viaClient = turns[2];
        threadsWithBurst = std::max({threadsWithBurst, viaHalvane.peakThreads, viaClient.peakThreads});
        std::cout << "burst round " << r << " (" << kClients << " clients x " << kPerClient << ", " << load()
                  << "): halvane " << describe(viaHalvane, true) << "; bare " << describe(viaBare, false)
                  << "; halvane / bare throughput " << throughputRatio(viaHalvane, viaBare)
                  << ", processor per request " << cpuRatio(viaHalvane, viaBare)
                  << "; halvane peak resident memory (VmHWM) " << statusField(pid, "VmHWM") << " kB" << std::endl;
        std::cout << "  through the app's HalvaneClient: " << describe(viaClient, true) << "; / bare throughput "
                  << throughputRatio(viaClient, viaBare) << std::endl;
    }
    constexpr int kCrowd = 1100;
    for (int r = 1; r <= rounds; ++r) {
        const Round crowd = run(make(sides[2], kCrowd), throughHalvane, 1, pid);
        leave();
        threadsWithCrowd = std::max(threadsWithCrowd, crowd.peakThreads);
        std::cout << "crowd round " << r << " (" << kCrowd << " clients x 1, " << load() << "): halvane "
                  << describe(crowd, true) << std::endl;
    }
    std::cout << "halvane peak threads with 1, 50 and " << kCrowd << " clients: " << threadsWithOne << ", "
              << threadsWithBurst << ", " << threadsWithCrowd << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(kQuiet));
    std::cout << "halvane when idle, language server excluded: at start " << idleBefore
              << "; language server up, before the requests " << serverUp << "; " << kQuiet << " s after the requests "
              << residentMemory(pid) << std::endl;
    auto last = HalvaneClient::make({[] { return halvaneSocketPath(); }, [] {}, [] {}});
    inTask([&] { return last->getProxy(); })->terminate();
    halvane.waitUntilExit();
    return 0;
}
