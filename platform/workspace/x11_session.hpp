#pragma once
// The running applications of an X11 desktop, fed into the workspace: the
// window holding the focus (the root window's _NET_ACTIVE_WINDOW) names the
// frontmost application through its _NET_WM_PID; an application quits when
// its process ends; the active window's moves and resizes (ConfigureNotify)
// are reported. One thread of its own watches the X server and the
// processes; the workspace posts its notifications on the main queue.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/workspace/workspace.hpp"

namespace platform::workspace {

class X11Session {
public:
    // The workspace's name for a process's application.
    using Identify = std::function<std::optional<std::string>(pid_t pid)>;
    using WindowChanged = std::function<void(pid_t pid, bool moved, bool resized)>;

    struct Origin {
        int x = 0;
        int y = 0;
    };

    // Nothing when no X server answers on $DISPLAY. The desktop's current
    // active window is taken at once.
    static std::unique_ptr<X11Session> start(Workspace& workspace, Identify identify, WindowChanged windowChanged);
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // The top-left corner, on the screen, of the process's window that was
    // last active.
    std::optional<Origin> windowOrigin(pid_t pid) const;

private:
    struct State;
    explicit X11Session(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Whether the root window of $DISPLAY carries the property, such as the
// AT_SPI_BUS that the accessibility bus launcher sets when it starts with a
// display (Qt applications join the bus only then). False without an X
// server.
bool rootWindowHasProperty(const char* name);

}  // namespace platform::workspace
