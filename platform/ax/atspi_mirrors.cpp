#include "platform/ax/atspi_mirrors.hpp"

#include <signal.h>

#include <cerrno>

#include "platform/ax/editors.hpp"
#include "platform/workspace/workspace.hpp"

namespace platform::ax::atspi {

bool Mirrors::serves(pid_t pid) { return mirrorFor(pid) != nullptr; }

AXErrorCode Mirrors::copyAttributeValue(const Element& element, std::string_view attribute, AttributeValue& value) {
    auto mirror = mirrorFor(element.pid());
    if (!mirror) return AXErrorCode::cannotComplete;
    if (!mirror->joined()) {
        askToJoin(element.pid());
        return AXErrorCode::cannotComplete;
    }
    bool refresh = false;
    AttributeValue read;
    const auto code = mirror->read(idOf(element), attribute, read, refresh);
    if (refresh) askToRead(element.pid(), idOf(element), std::string(attribute));
    if (code == AXErrorCode::success) value = std::move(read);
    return code;
}

void Mirrors::write(const Element& element, std::vector<AttributeWrite> writes,
                    std::optional<std::string> whileValueIs, std::optional<std::string> thenValueIs,
                    Completion done) {
    bus_.post([busSide = busSide_, element, writes = std::move(writes), whileValueIs = std::move(whileValueIs),
               thenValueIs = std::move(thenValueIs), done = std::move(done)]() mutable {
        busSide->write(element, std::move(writes), std::move(whileValueIs), std::move(thenValueIs), std::move(done));
    });
}

void Mirrors::perform(const Element& element, std::string action, Completion done) {
    bus_.post([busSide = busSide_, element, action = std::move(action), done = std::move(done)]() mutable {
        busSide->perform(element, std::move(action), std::move(done));
    });
}

void Mirrors::readAfresh(const Element& element, std::function<void()> done) {
    bus_.post([busSide = busSide_, element, done = std::move(done)]() mutable {
        busSide->readAfresh(element, std::move(done));
    });
}

AXErrorCode Mirrors::check(const Element& element) {
    return mirrorFor(element.pid()) ? AXErrorCode::success : AXErrorCode::cannotComplete;
}

uint64_t Mirrors::contentVersion(pid_t pid) {
    auto mirror = mirrorFor(pid);
    return mirror ? mirror->version() : 0;
}

bool Mirrors::answers(pid_t pid) {
    auto mirror = mirrorFor(pid);
    return !mirror || !mirror->stale();
}

void Mirrors::start() {
    bus_.post([busSide = busSide_] { busSide->connect(); });
}

void Mirrors::windowChanged(pid_t pid, bool moved, bool resized) {
    bus_.post([busSide = busSide_, pid, moved, resized] { busSide->reframe(pid, moved, resized); });
}

// The mirror of the allowed editor running as the process, joined to
// the bus or waiting to join; nothing for any other process.
std::shared_ptr<EditorMirror> Mirrors::mirrorFor(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (auto it = mirrors_.find(pid); it != mirrors_.end()) {
        if (kill(pid, 0) == 0 || errno != ESRCH) return it->second;
        mirrors_.erase(it);
        bus_.post([busSide = busSide_, pid] { busSide->forget(pid); });
        return nullptr;
    }
    const auto* adapter = editors::adapterForProgram(workspace::programOf(pid));
    if (!adapter) return nullptr;
    auto mirror = std::make_shared<EditorMirror>(
        pid, [pid](uint64_t id, std::string_view notification) { post(makeElement(pid, id), notification); });
    mirrors_[pid] = mirror;
    bus_.post([busSide = busSide_, pid, adapter, mirror] { busSide->add(pid, adapter, mirror); });
    return mirror;
}

// A read asked for again while one is waiting joins it.
void Mirrors::askToRead(pid_t pid, uint64_t id, std::string attribute) {
    {
        std::lock_guard lock(mutex_);
        if (!readsAsked_.emplace(pid, id, attribute).second) return;
    }
    bus_.post([self = shared_from_this(), pid, id, attribute = std::move(attribute)] {
        {
            std::lock_guard lock(self->mutex_);
            self->readsAsked_.erase({pid, id, attribute});
        }
        self->busSide_->fetch(pid, id, attribute);
    });
}

void Mirrors::askToJoin(pid_t pid) {
    bus_.post([busSide = busSide_, pid] { busSide->joinIfDue(pid); });
}

}  // namespace platform::ax::atspi
