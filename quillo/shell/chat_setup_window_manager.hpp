#pragma once
// The chat set-up window as the chat view reaches it: the chat asks it to
// open. Onboarding registers the implementation, which builds the set-up
// page.
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace quillo {

class ChatSetupWindowManager {
public:
    virtual ~ChatSetupWindowManager() = default;

    QSize windowSize{500, 1000};
    // Empty until the window is first opened, and again after it closed.
    QPointer<QWidget> window;

    // Builds the window when there is none, then brings it to the front.
    virtual void open() = 0;
};

}  // namespace quillo
