#include "platform/workspace/x11_session.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/logger.hpp"
#include "platform/core/x11_display.hpp"

namespace platform::workspace {

namespace {

const Logger& logger() {
    static const Logger log("com.tollwick.vrex.platform", "workspace");
    return log;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// A 32-bit property's first value.
std::optional<uint32_t> cardinalProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                         xcb_atom_t type) {
    auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply) return std::nullopt;
    std::optional<uint32_t> value;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
}

int openProcessHandle(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

struct X11Session::State {
    Workspace* workspace = nullptr;
    Identify identify;
    WindowChanged windowChanged;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t activeWindowAtom = XCB_ATOM_NONE;
    xcb_atom_t pidAtom = XCB_ATOM_NONE;
    int wakeFd = -1;
    std::jthread thread;
    // This process stopped being active while another's window may have
    // kept the desktop's focus all along (its own menu closed).
    AnyCancellable ownDeactivation;
    std::atomic<bool> frontmostOwed = false;

    // Touched on the watching thread only.
    xcb_window_t watched = 0;  // the active window, whose configuration we follow
    pid_t watchedPid = 0;
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    } geometry;
    std::map<pid_t, int> processHandles;

    mutable std::mutex mutex;  // guards origins
    std::map<pid_t, Origin> origins;

    ~State() {
        ownDeactivation.cancel();
        if (thread.joinable()) {
            thread.request_stop();
            wake();
            thread.join();
        }
        for (auto& [pid, fd] : processHandles) close(fd);
        if (wakeFd >= 0) close(wakeFd);
        if (connection) xcb_disconnect(connection);
    }

    RunningApplicationRef applicationOf(pid_t pid) {
        for (const auto& app : workspace->runningApplications()) {
            if (app->processIdentifier() == pid) return app;
        }
        int handle = openProcessHandle(pid);
        if (handle < 0) return nullptr;  // already gone
        processHandles[pid] = handle;
        return workspace->launch(identify ? identify(pid) : std::nullopt, pid);
    }

    std::optional<Geometry> readGeometry(xcb_window_t window) {
        auto geometryCookie = xcb_get_geometry(connection, window);
        auto translateCookie = xcb_translate_coordinates(connection, window, root, 0, 0);
        xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(connection, geometryCookie, nullptr);
        xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(connection, translateCookie, nullptr);
        std::optional<Geometry> result;
        if (size && place) result = Geometry{place->dst_x, place->dst_y, size->width, size->height};
        std::free(size);
        std::free(place);
        return result;
    }

    void remember(pid_t pid, const Geometry& g) {
        std::lock_guard lock(mutex);
        origins[pid] = Origin{g.x, g.y};
    }

    void activeWindowChanged() {
        auto window = cardinalProperty(connection, root, activeWindowAtom, XCB_ATOM_WINDOW).value_or(0);
        if (window == watched) return;
        if (watched) {
            const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(connection, watched, XCB_CW_EVENT_MASK, &none);
        }
        watched = window;
        watchedPid = 0;
        pid_t pid = 0;
        if (window) {
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
            pid = static_cast<pid_t>(cardinalProperty(connection, window, pidAtom, XCB_ATOM_CARDINAL).value_or(0));
        }
        xcb_flush(connection);
        if (pid <= 0) {
            if (auto front = workspace->frontmostApplication()) workspace->deactivate(front);
            return;
        }
        watchedPid = pid;
        if (auto g = readGeometry(window)) {
            geometry = *g;
            remember(pid, *g);
        }
        if (auto app = applicationOf(pid)) workspace->activate(app);
    }

    // The active window's application is frontmost again, unless the
    // window is this process's own or another application already is.
    void giveFrontBack() {
        if (!watched || watchedPid <= 0 || watchedPid == getpid() || workspace->frontmostApplication()) return;
        if (auto app = applicationOf(watchedPid)) workspace->activate(app);
    }

    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] auto written = write(wakeFd, &one, sizeof one);
    }

    void forgetWatched() {
        watched = 0;
        watchedPid = 0;
    }

    void configured() {
        if (!watched || !watchedPid) return;
        auto g = readGeometry(watched);
        if (!g) return;
        const bool moved = g->x != geometry.x || g->y != geometry.y;
        const bool resized = g->width != geometry.width || g->height != geometry.height;
        geometry = *g;
        remember(watchedPid, *g);
        if ((moved || resized) && windowChanged) windowChanged(watchedPid, moved, resized);
    }

    void processEnded(pid_t pid) {
        close(processHandles[pid]);
        processHandles.erase(pid);
        // The server may give the next client's window the same id, and the
        // window manager may leave the property naming the gone window: a
        // window named active later is new whatever its id.
        if (pid == watchedPid) forgetWatched();
        {
            std::lock_guard lock(mutex);
            origins.erase(pid);
        }
        for (const auto& app : workspace->runningApplications()) {
            if (app->processIdentifier() == pid) workspace->terminate(app);
        }
    }

    // Handles every event already read, including those a reply brought
    // in meanwhile: waiting on the connection would not wake for them.
    void handleQueuedEvents() {
        for (;;) {
            bool configure = false;
            bool activation = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                switch (event->response_type & 0x7f) {
                    case XCB_PROPERTY_NOTIFY:
                        if (reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == activeWindowAtom) {
                            activation = true;
                        }
                        break;
                    case XCB_CONFIGURE_NOTIFY:
                        configure = true;
                        break;
                    case XCB_DESTROY_NOTIFY:
                        if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == watched) forgetWatched();
                        break;
                    default:
                        break;
                }
                std::free(event);
            }
            if (!activation && !configure) return;
            if (activation) activeWindowChanged();
            if (configure) configured();
        }
    }

    void run(std::stop_token stop) {
        activeWindowChanged();
        while (!stop.stop_requested()) {
            handleQueuedEvents();
            if (frontmostOwed.exchange(false)) giveFrontBack();
            if (xcb_connection_has_error(connection)) {
                logger().error("The X server connection ended; the frontmost application is no longer followed");
                break;
            }
            std::vector<pollfd> fds{{xcb_get_file_descriptor(connection), POLLIN, 0}, {wakeFd, POLLIN, 0}};
            std::vector<pid_t> pids;
            for (const auto& [pid, fd] : processHandles) {
                fds.push_back({fd, POLLIN, 0});
                pids.push_back(pid);
            }
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            if (fds[1].revents) {
                uint64_t count;
                [[maybe_unused]] auto read = ::read(wakeFd, &count, sizeof count);
            }
            for (size_t i = 0; i < pids.size(); ++i) {
                if (fds[i + 2].revents) processEnded(pids[i]);
            }
        }
    }
};

std::unique_ptr<X11Session> X11Session::start(Workspace& workspace, Identify identify, WindowChanged windowChanged) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    auto state = std::make_unique<State>();
    int screenNumber = 0;
    state->connection = platform::connectToDisplay(&screenNumber);
    if (xcb_connection_has_error(state->connection)) {
        logger().error("No X server answers: the frontmost application cannot be followed");
        return nullptr;
    }
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(state->connection));
    for (int i = 0; i < screenNumber && iterator.rem; ++i) xcb_screen_next(&iterator);
    if (!iterator.rem) return nullptr;
    state->root = iterator.data->root;
    state->activeWindowAtom = internAtom(state->connection, "_NET_ACTIVE_WINDOW");
    state->pidAtom = internAtom(state->connection, "_NET_WM_PID");
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(state->connection, state->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(state->connection);
    state->wakeFd = eventfd(0, EFD_CLOEXEC);
    state->workspace = &workspace;
    state->identify = std::move(identify);
    state->windowChanged = std::move(windowChanged);
    State* raw = state.get();
    state->ownDeactivation = workspace.addObserver(didDeactivateApplication, [raw](const Notification& notification) {
        if (!notification.application || notification.application->processIdentifier() != getpid()) return;
        raw->frontmostOwed = true;
        raw->wake();
    });
    state->thread = std::jthread([raw](std::stop_token stop) { raw->run(stop); });
    return std::unique_ptr<X11Session>(new X11Session(std::move(state)));
}

X11Session::X11Session(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11Session::~X11Session() = default;

std::optional<X11Session::Origin> X11Session::windowOrigin(pid_t pid) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->origins.find(pid);
    if (it == state_->origins.end()) return std::nullopt;
    return it->second;
}

bool rootWindowHasProperty(const char* name) {
    xcb_connection_t* connection = platform::connectToDisplay();
    bool found = false;
    if (!xcb_connection_has_error(connection)) {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        auto atomCookie = xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            auto cookie = xcb_get_property(connection, 0, root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
            xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
            found = reply && reply->type != XCB_ATOM_NONE;
            free(reply);
        }
        free(atom);
    }
    xcb_disconnect(connection);
    return found;
}

}  // namespace platform::workspace
