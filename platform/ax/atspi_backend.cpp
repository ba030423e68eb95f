// The backend's wiring: the bus thread, the bus thread's side of the
// editors (atspi_bus_side.hpp, reached through atspi_requests.hpp) and the
// mirrors any thread reads (atspi_mirrors.hpp).
#include "platform/ax/atspi_backend.hpp"

#include <memory>

#include "platform/ax/atspi_mirrors.hpp"
#include "platform/ax/atspi_requests.hpp"
#include "platform/ax/bus_thread.hpp"

namespace platform::ax::atspi {

namespace {
// Lives until the process ends: its thread may be inside a call then. Held
// here, so a leak checker at the end sees it kept, not lost.
std::shared_ptr<Mirrors>* backend = nullptr;
}  // namespace

void start(WindowOrigin windowOrigin) {
    if (backend) return;
    auto* bus = new BusThread;
    auto instance = std::make_shared<Mirrors>(*bus, makeBusSide(*bus, std::move(windowOrigin)));
    backend = new std::shared_ptr<Mirrors>(instance);
    installApplicationBackend(instance);
    instance->start();
}

void windowChanged(pid_t pid, bool moved, bool resized) {
    if (backend) (*backend)->windowChanged(pid, moved, resized);
}

}  // namespace platform::ax::atspi
