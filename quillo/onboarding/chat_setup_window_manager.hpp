#pragma once
// Owner of the chat set-up window, which the chat view opens. The window is
// kept while it is open and dropped when it closes; the next opening builds
// a fresh one with a fresh page.
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace quillo {

class ChatSetupWindowManager {
public:
    ChatSetupWindowManager() = default;
    ~ChatSetupWindowManager();

    QSize windowSize{500, 1000};
    // Empty until the window is first opened, and again after it closed.
    QPointer<QWidget> window;

    // Builds the window when there is none, then brings it to the front.
    void open();
    void windowWillClose();
};

}  // namespace quillo
