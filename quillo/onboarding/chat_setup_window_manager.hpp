#pragma once
// Owner of the chat set-up window, which the chat view opens.
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace quillo {

class ChatSetupWindowManager {
public:
    QSize windowSize{500, 1000};
    // Empty until the window is first opened.
    QPointer<QWidget> window;
};

}  // namespace quillo
