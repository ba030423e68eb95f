// Completion requests with a 100 KB file through client -> halvane -> fake
// language server, against the same requests sent straight to the fake over
// HTTP: 50 clients at once (throughput, latency, the service's peak threads
// and memory), then one request at a time; and halvane's memory when idle.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <mutex>
#include <thread>
#include <vector>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/core/main_queue.hpp"
#include "platform/process/process.hpp"
#include "service/codeium_client.hpp"
#include "service/idle_monitor.hpp"
#include "shared/halvane_client.hpp"
#include "shared/halvane_transport.hpp"
#include "shared/keychain.hpp"
#include "tests/service/fake_language_server.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillo;
using testing_support::statusField;

struct Setup {
    testing_support::TempDir dir;
    platform::Process halvane;
    std::shared_ptr<HalvaneClient> client;
    std::string port;
    CompletionContext context{"/bench/File.swift", std::string(100 * 1024 - 1, 'x') + "\n", {1, 0}};
};
Setup* setup = nullptr;
long requestsThroughHalvane = 0;

// The service's processor time so far, user and system, in microseconds.
long cpuMicroseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    return (user + system) * 1'000'000 / ::sysconf(_SC_CLK_TCK);
}

// "VmRSS 13052 kB (RssAnon 2040 kB, Pss 6100 kB)": shared library pages count
// in full in VmRSS; RssAnon is the service's own memory.
std::string residentMemory(pid_t pid) {
    auto field = [pid](const std::string& file, const std::string& name) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(name + ":", 0) == 0) return std::to_string(std::atol(line.c_str() + name.size() + 1)) + " kB";
        }
        return std::string("?");
    };
    return "VmRSS " + field("status", "VmRSS") + " (RssAnon " + field("status", "RssAnon") + ", Pss " +
           field("smaps_rollup", "Pss") + ")";
}

template <class F>
auto inTask(F&& f) {
    return platform::Task<decltype(f())>::run(std::forward<F>(f)).value();
}

void throughHalvane(benchmark::State& state) {
    for (auto _ : state) {
        auto p = inTask([] { return setup->client->getCompletion(setup->context, platform::Uuid::random()); });
        if (!p) state.SkipWithError("no prediction");
        ++requestsThroughHalvane;
    }
}
BENCHMARK(throughHalvane)->Unit(benchmark::kMicrosecond);

void straightToTheFake(benchmark::State& state) {
    auto auth = std::make_shared<CodeiumAuth>([] { return std::optional<std::string>("bench-key"); });
    CodeiumClient direct(setup->port, auth);
    for (auto _ : state) {
        auto p = inTask([&] { return direct.getCompletions(setup->context, platform::Uuid::random()); });
        if (!p) state.SkipWithError("no prediction");
    }
}
BENCHMARK(straightToTheFake)->Unit(benchmark::kMicrosecond);

// Many clients at once: every client its own connection, each sending its
// completions one after another.
constexpr int kClients = 50;
constexpr int kCompletionsPerClient = 40;

struct LoadFigures {
    double seconds = 0;
    std::vector<double> latencies;  // ms, of the requests that were answered
    int failures = 0;
};

template <class OneRequest>
LoadFigures underLoad(const std::function<OneRequest(int client)>& makeClient) {
    LoadFigures figures;
    std::mutex mutex;
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            auto request = makeClient(c);
            std::vector<double> mine;
            int failed = 0;
            for (int i = 0; i < kCompletionsPerClient; ++i) {
                const auto before = std::chrono::steady_clock::now();
                try {
                    if (!request()) ++failed;
                    mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
                } catch (const std::exception&) {
                    ++failed;
                }
            }
            std::lock_guard lock(mutex);
            figures.latencies.insert(figures.latencies.end(), mine.begin(), mine.end());
            figures.failures += failed;
        });
    }
    for (auto& t : threads) t.join();
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::sort(figures.latencies.begin(), figures.latencies.end());
    return figures;
}

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

std::string describe(const LoadFigures& f) {
    const int total = kClients * kCompletionsPerClient;
    std::ostringstream out;
    out << std::fixed << std::setprecision(0) << (total - f.failures) / f.seconds << " requests/s, p50 "
        << std::setprecision(1) << percentile(f.latencies, 0.5) << " ms, p99 " << percentile(f.latencies, 0.99)
        << " ms, " << (total - f.failures) << "/" << total << " answered with a prediction";
    return out.str();
}

void concurrentClients(Setup& s) {
    const pid_t pid = s.halvane.processIdentifier();
    std::atomic<bool> sampling{true};
    std::atomic<long> peakThreads{0};
    std::thread sampler([&] {
        while (sampling) {
            peakThreads = std::max(peakThreads.load(), statusField(pid, "Threads"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const long threadsBefore = statusField(pid, "Threads");
    std::mutex clientsMutex;
    std::vector<std::shared_ptr<HalvaneClient>> clients;
    const auto service = underLoad<std::function<bool()>>([&](int) {
        auto client = HalvaneClient::make({[] { return halvaneSocketPath(); }, [] {}, [] {}});
        {
            std::lock_guard lock(clientsMutex);
            clients.push_back(client);
        }
        return std::function<bool()>([client, &s] {
            return inTask([&] { return client->getCompletion(s.context, platform::Uuid::random()); }).has_value();
        });
    });
    sampling = false;
    sampler.join();
    // The burst's clients leave, as editors' windows come and go; a client
    // stays connected until it is told to leave.
    for (auto& client : clients) client->disconnect();
    clients.clear();
    auto auth = std::make_shared<CodeiumAuth>([] { return std::optional<std::string>("bench-key"); });
    const auto direct = underLoad<std::function<bool()>>([&](int) {
        auto client = std::make_shared<CodeiumClient>(s.port, auth);
        return std::function<bool()>([client, &s] {
            return inTask([&] { return client->getCompletions(s.context, platform::Uuid::random()); }).has_value();
        });
    });
    std::cout << "halvane under " << kClients << " clients x " << kCompletionsPerClient
              << " completions of 100 KB: " << describe(service) << "; threads " << threadsBefore << " before, peak "
              << peakThreads << "; peak resident memory (VmHWM) " << statusField(pid, "VmHWM") << " kB" << std::endl;
    std::cout << "straight to the fake, the same load: " << describe(direct) << std::endl;
    std::cout << "halvane throughput / direct: " << std::fixed << std::setprecision(2)
              << (direct.seconds / service.seconds) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    testing_support::reexecInKeyringSession(argv);
    platform::MainQueue::adoptCurrentThread();
    Setup s;
    setup = &s;
    fs::create_directories(s.dir / "home");
    fs::create_directories(s.dir / "runtime");
    fs::permissions(s.dir / "runtime", fs::perms::owner_all);
    ::setenv("HOME", (s.dir / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (s.dir / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (s.dir / "data").c_str(), 1);
    testing_fakes::preinstall(s.dir / "data" / "com.tollwick.vrex.Halvane" / "Codeium");
    if (!Keychain::set(Keychain::codeiumApiKeyKey, "bench-key")) {
        std::cerr << "bench_service: no keyring" << std::endl;
        return 1;
    }
    // The client logs every request; keep the figures readable.
    if (!std::freopen("/dev/null", "w", stderr)) std::perror("bench_service: stderr");
    s.halvane.setExecutable(HALVANE_PROGRAM);
    s.halvane.setStandardError(platform::Process::Stream::null);
    s.halvane.launch();
    for (int i = 0; i < 500 && !fs::exists(halvaneSocketPath()); ++i) usleep(10000);
    usleep(200000);
    const std::string idleBefore = residentMemory(s.halvane.processIdentifier());
    s.client = HalvaneClient::make({[] { return halvaneSocketPath(); }, [] {}, [] {}});
    auto proxy = inTask([&] { return s.client->getProxy(); });
    for (int i = 0; i < 500; ++i) {
        try {
            if (inTask([&] { return s.client->getCompletion(s.context, platform::Uuid::random()); })) break;
        } catch (const std::exception&) {
            usleep(10000);
        }
    }
    s.port = platform::withContinuation<std::string>([&](platform::Continuation<std::string> k) {
        proxy->getServerPort([k](auto port, auto) { k.resume(port.value_or("")); });
    });

    concurrentClients(s);

    benchmark::Initialize(&argc, argv);
    const long cpuBefore = cpuMicroseconds(s.halvane.processIdentifier());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (requestsThroughHalvane > 0) {
        // Wall time on a busy machine includes waiting for a processor at
        // each hand-over; this is what the service itself spends.
        std::cout << "halvane processor time per request: "
                  << (cpuMicroseconds(s.halvane.processIdentifier()) - cpuBefore) / requestsThroughHalvane << " us ("
                  << requestsThroughHalvane << " requests, heartbeats included)" << std::endl;
    }

    // Freed memory goes back once requests have paused for a while.
    std::this_thread::sleep_for(IdleMonitor::kQuietBeforeTrim + std::chrono::seconds(1));
    std::cout << "halvane resident memory when idle, language server excluded: at start " << idleBefore
              << "; after the requests, once they paused " << residentMemory(s.halvane.processIdentifier())
              << std::endl;
    proxy->terminate();
    s.halvane.waitUntilExit();
    return 0;
}
