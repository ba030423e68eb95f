#pragma once
// One running instance per user. The first launch listens on a socket with
// the service socket's rules (a private 0700 folder, a 0600 socket, a peer of
// another uid refused); a later launch finds it there, asks it to reopen (or
// to perform a named command) and ends. A plain reopen is the request every
// version understands.
//
//     auto socket = platform::ui::SingleInstance::socketPath("com.tollwick.vrex");
//     auto instance = platform::ui::SingleInstance::claim(socket, [] { Application::shared().reopen(); });
//     if (!instance) return platform::ui::SingleInstance::reopenRunningInstance(socket) == Answer::taken ? 0 : 1;
//
// A running instance that is stopped or stuck is not waited on past
// kAnswerBound (on the current clock).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/clock.hpp"

namespace platform::xpc {
class Listener;
}

namespace platform::ui {

class SingleInstance {
public:
    // What the running instance made of a request.
    enum class Answer {
        taken,    // it took the request (a quit: and ended)
        refused,  // it does not know the request
        silent,   // it is there but gave no answer within the bound
        absent,   // nobody listens at the socket
        stayed,   // it took a quit but was still running past the bound
    };
    static constexpr Duration kAnswerBound = std::chrono::seconds(3);
    // How long a quit may take: the history's writes are given 6 s.
    static constexpr Duration kEndBound = std::chrono::seconds(10);

    // <runtime dir>/<group>/instance, in the private folder of the group.
    static std::filesystem::path socketPath(const std::string& group);

    // Listens at the socket; onReopen runs on the main queue for each launch
    // that asks, onCommand with the command's name for each that sends one;
    // onCommand says whether it knows the command, and the sender hears it.
    // Nothing when another process already listens there; throws
    // platform::Error when the socket cannot be set up.
    static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& socket, std::function<void()> onReopen,
                                                 std::function<bool(const std::string&)> onCommand = {});

    // Asks the instance listening at the socket to reopen.
    static Answer reopenRunningInstance(const std::filesystem::path& socket);
    // Sends the instance a command. An instance of a version without
    // commands refuses it.
    static Answer sendCommand(const std::filesystem::path& socket, const std::string& command);
    // Sends the instance the command "quit" and waits for it to end: an
    // instance of an older version may take the command and stay.
    static Answer quitRunningInstance(const std::filesystem::path& socket);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

private:
    explicit SingleInstance(std::unique_ptr<xpc::Listener> listener);
    std::unique_ptr<xpc::Listener> listener_;
};

}  // namespace platform::ui
