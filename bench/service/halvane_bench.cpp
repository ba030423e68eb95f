// One completion request with a 100 KB file through client -> halvane ->
// fake language server, against the same request sent straight to the fake
// over HTTP; and halvane's resident memory when idle.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/core/main_queue.hpp"
#include "platform/process/process.hpp"
#include "service/codeium_client.hpp"
#include "shared/halvane_client.hpp"
#include "shared/halvane_transport.hpp"
#include "shared/keychain.hpp"
#include "tests/service/fake_language_server.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillo;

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

    usleep(500000);
    std::cout << "halvane resident memory when idle, language server excluded: at start " << idleBefore
              << "; after the requests " << residentMemory(s.halvane.processIdentifier()) << std::endl;
    proxy->terminate();
    s.halvane.waitUntilExit();
    return 0;
}
