#pragma once
// The editors on the accessibility bus as any thread reads them: answered at
// once from each editor's mirror (editor_mirror.hpp), and what the mirror
// cannot answer, every write and every action handed to the bus thread
// (atspi_requests.hpp). Nothing here waits on the bus or touches what the bus
// thread keeps.
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "platform/ax/application_backend.hpp"
#include "platform/ax/atspi_requests.hpp"
#include "platform/ax/bus_thread.hpp"
#include "platform/ax/editor_mirror.hpp"

namespace platform::ax::atspi {

class Mirrors final : public ApplicationBackend, public std::enable_shared_from_this<Mirrors> {
public:
    // Hands its work to `bus`, to be done by `busSide` there.
    Mirrors(BusThread& bus, std::shared_ptr<BusRequests> busSide) : bus_(bus), busSide_(std::move(busSide)) {}

    bool serves(pid_t pid) override;
    AXErrorCode copyAttributeValue(const Element& element, std::string_view attribute, AttributeValue& value) override;
    void write(const Element& element, std::vector<AttributeWrite> writes, std::optional<std::string> whileValueIs,
               std::optional<std::string> thenValueIs, Completion done) override;
    void perform(const Element& element, std::string action, Completion done) override;
    void readAfresh(const Element& element, std::function<void()> done) override;
    AXErrorCode check(const Element& element) override;
    uint64_t contentVersion(pid_t pid) override;
    bool answers(pid_t pid) override;

    void start();
    void windowChanged(pid_t pid, bool moved, bool resized);

private:
    std::shared_ptr<EditorMirror> mirrorFor(pid_t pid);
    void askToRead(pid_t pid, uint64_t id, std::string attribute);
    void askToJoin(pid_t pid);

    BusThread& bus_;
    const std::shared_ptr<BusRequests> busSide_;
    std::mutex mutex_;  // guards the two below
    std::map<pid_t, std::shared_ptr<EditorMirror>> mirrors_;
    std::set<std::tuple<pid_t, uint64_t, std::string>> readsAsked_;
};

}  // namespace platform::ax::atspi
