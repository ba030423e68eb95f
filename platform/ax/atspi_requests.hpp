#pragma once
// What the rest of the process asks of the bus thread (bus_thread.hpp). Each
// call is made there, posted by whoever asks; what the bus thread keeps of
// the editors stays behind this interface (atspi_bus_side.hpp).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ax/atspi_backend.hpp"
#include "platform/ax/ax.hpp"

namespace platform::ax {
class BusThread;
class EditorMirror;
namespace editors {
struct EditorAdapter;
}
}  // namespace platform::ax

namespace platform::ax::atspi {

class BusRequests {
public:
    virtual ~BusRequests() = default;

    // Joins the accessibility bus and listens to the editors' events.
    virtual void connect() = 0;
    // Follows an allowed editor's process, whose mirror is made already
    // (and stops following an earlier process of the same number).
    virtual void add(pid_t pid, const editors::EditorAdapter* adapter, std::shared_ptr<EditorMirror> mirror) = 0;
    // The process has ended.
    virtual void forget(pid_t pid) = 0;
    // Reads the attribute into the mirror.
    virtual void fetch(pid_t pid, uint64_t id, const std::string& attribute) = 0;
    // Looks for an editor not yet on the bus, unless it was looked for just now.
    virtual void joinIfDue(pid_t pid) = 0;
    // As ApplicationBackend's: `done` runs on the main queue.
    virtual void write(const Element& element, std::vector<AttributeWrite> writes,
                       std::optional<std::string> whileValueIs, std::optional<std::string> thenValueIs,
                       Completion done) = 0;
    virtual void perform(const Element& element, std::string action, Completion done) = 0;
    virtual void readAfresh(const Element& element, std::function<void()> done) = 0;
    // The window system saw an editor's window move or change size.
    virtual void reframe(pid_t pid, bool moved, bool resized) = 0;
};

// The bus thread's side, posting its own work to `bus`.
std::shared_ptr<BusRequests> makeBusSide(BusThread& bus, WindowOrigin windowOrigin);

}  // namespace platform::ax::atspi
