#pragma once
// Owner of the chat set-up window, which the chat view opens. The window is
// kept while it is open and dropped when it closes; the next opening builds
// a fresh one with a fresh page.
#include "quillo/shell/chat_setup_window_manager.hpp"

namespace quillo {

class ChatSetupWindow final : public ChatSetupWindowManager {
public:
    ChatSetupWindow() = default;
    ~ChatSetupWindow() override;

    void open() override;
    void windowWillClose();
};

}  // namespace quillo
