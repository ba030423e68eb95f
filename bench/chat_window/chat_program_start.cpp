// The chat key at the start: Super+G typed every 20 ms from the launch onto
// a focused window: how many presses reached that window, and when the key
// was first grabbed.
#include <cstdio>
#include <thread>

#include "bench/chat_window/chat_program_driver.hpp"

#include <X11/keysym.h>

namespace chat_program {
namespace {

// Super+G every 20 ms from the launch onto the focused bare window: how
// many presses reached it, and the time of the first that did not.
void startRound(const std::string& program, std::vector<std::string> arguments, const std::string& name,
                Keyboard& keyboard, Running& editor, const Window& editorWindow, const std::vector<std::string>& env) {
    focus(editorWindow);
    const auto keysBefore = [&] {
        const std::string text = editor.output();
        size_t count = 0;
        for (size_t at = 0; (at = text.find("key g", at)) != std::string::npos; ++at) ++count;
        return count;
    };
    const size_t reachedBefore = keysBefore();
    std::vector<StreamClock::time_point> sent;
    const auto launched = StreamClock::now();
    {
        Running started(program, std::move(arguments), env);
        for (int i = 0; i < 100; ++i) {
            sent.push_back(keyboard.type(XK_g, {XK_Super_L}, std::stoul(editorWindow.id)));
            std::this_thread::sleep_until(launched + (i + 1) * 20ms);
        }
        std::this_thread::sleep_for(500ms);
    }
    const size_t reached = keysBefore() - reachedBefore;
    std::printf("chat program %s start: %zu of %zu chat keys from the launch reached the focused window; the key "
                "grabbed by %.0f ms after the launch; load %.1f\n",
                name.c_str(), reached, sent.size(),
                reached < sent.size() ? Milliseconds(sent[reached] - launched).count() : -1.0, loadAverage());
    std::fflush(stdout);
}

}  // namespace

void startCases(Session& session) {
    for (int round = 0; round < session.rounds; ++round) {
        startRound(BARE_CHAT_CLIENT, {"0", "--grab"}, "bare", session.keyboard, session.bare, session.bareWindow, {});
        startRound(session.quilloProgram, {}, "quillo", session.keyboard, session.bare, session.bareWindow, {});
    }
}

}  // namespace chat_program
