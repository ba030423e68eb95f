// One completion request with a 100 KB context through the service
// transport against the double, beside a bare echo of the same bytes over a
// Unix socket: what the transport costs over the socket itself.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/core/task.hpp"
#include "platform/xpc/threads.hpp"
#include "shared/completion_model.hpp"
#include "shared/halvane_transport.hpp"
#include "tests/fakes/halvane_double/halvane_double.hpp"

namespace {

std::string contextData() {
    std::string text;
    while (text.size() < 100 * 1024) text += "let value = compute(input, 42) // a line of code\n";
    return quillo::encodeJson(quillo::CompletionContext("/work/Sources/App.swift", text, {120, 8}));
}

void BM_GetCompletionRoundTrip(benchmark::State& state) {
    char dir[] = "/tmp/quillo-bench-XXXXXX";
    setenv("XDG_RUNTIME_DIR", mkdtemp(dir), 1);
    const auto socket = quillo::halvaneSocketPath();
    quillo::fakes::HalvaneDouble service(socket);
    service.setDefaultCompletion(
        {quillo::encodeJson(quillo::Prediction{"p", "compute()", {{120, 0}, {120, 8}}}), std::nullopt});
    auto connection = platform::xpc::Connection::toService(socket);
    connection->setRemoteInterface(quillo::halvaneInterface());
    connection->resume();
    quillo::HalvaneProxy proxy(connection->remoteObjectProxy([](const platform::ErrorObject&) {}));
    const std::string data = contextData();
    const auto taskId = platform::Uuid::random();
    for (auto _ : state) {
        auto reply = platform::withContinuation<std::optional<std::string>>([&](auto done) {
            proxy.getCompletion(data, taskId, [done](std::optional<std::string> d, auto) { done.resume(d); });
        });
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
    connection->invalidate();
    service.stop();
    while (platform::xpc::runningThreads() > 0) std::this_thread::yield();
    std::filesystem::remove_all(dir);
}

bool readFully(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeFully(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void BM_BareSocketEcho(benchmark::State& state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    const std::string data = contextData();
    std::thread echo([fd = fds[1], size = data.size()] {
        std::string buffer(size, '\0');
        while (readFully(fd, buffer.data(), size) && writeFully(fd, buffer.data(), size)) {
        }
    });
    std::string back(data.size(), '\0');
    for (auto _ : state) {
        writeFully(fds[0], data.data(), data.size());
        readFully(fds[0], back.data(), back.size());
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
    shutdown(fds[0], SHUT_RDWR);
    echo.join();
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

BENCHMARK(BM_BareSocketEcho)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetCompletionRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
