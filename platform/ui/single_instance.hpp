#pragma once
// One running instance per user. The first launch listens on a socket with
// the service socket's rules (a private 0700 folder, a 0600 socket, a peer of
// another uid refused); a later launch finds it there, asks it to reopen (or
// to perform a named command) and ends. A plain reopen is the request every
// version understands.
//
//     auto socket = platform::ui::SingleInstance::socketPath("com.tollwick.vrex");
//     auto instance = platform::ui::SingleInstance::claim(socket, [] { Application::shared().reopen(); });
//     if (!instance) return platform::ui::SingleInstance::reopenRunningInstance(socket) ? 0 : 1;
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace platform::xpc {
class Listener;
}

namespace platform::ui {

class SingleInstance {
public:
    // <runtime dir>/<group>/instance, in the private folder of the group.
    static std::filesystem::path socketPath(const std::string& group);

    // Listens at the socket; onReopen runs on the main queue for each launch
    // that asks, onCommand with the command's name for each that sends one.
    // Nothing when another process already listens there; throws
    // platform::Error when the socket cannot be set up.
    static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& socket, std::function<void()> onReopen,
                                                 std::function<void(const std::string&)> onCommand = {});

    // Asks the instance listening at the socket to reopen; true once it has
    // taken the request.
    static bool reopenRunningInstance(const std::filesystem::path& socket);
    // Sends the instance a command; true once it has taken it. An instance
    // of a version without commands refuses it (false).
    static bool sendCommand(const std::filesystem::path& socket, const std::string& command);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

private:
    explicit SingleInstance(std::unique_ptr<xpc::Listener> listener);
    std::unique_ptr<xpc::Listener> listener_;
};

}  // namespace platform::ui
