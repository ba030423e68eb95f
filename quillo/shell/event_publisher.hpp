#pragma once
// The application's event bus: a fixed set of named subjects. A send calls
// every current subscriber synchronously on the sender's thread (always the
// main thread); nothing is stored or replayed.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/clock.hpp"
#include "platform/core/reactive.hpp"

namespace platform::workspace {
class RunningApplication;
}

namespace quillo {

class Image;
class Message;
class Thread;

class EventPublisher : public platform::ObservableObject {
public:
    // What the chat window knew when it brought the application forward.
    struct AppSwitchContext {
        // The application that was frontmost before; empty when none.
        std::shared_ptr<platform::workspace::RunningApplication> previousApplication;
        // True when the chat hot key brought the window up.
        bool initiatedByToggleHotkey = false;
    };

    template <class T = void>
    using Subject = platform::PassthroughSubject<T>;

    Subject<> editorScreenshotRequested;
    Subject<std::shared_ptr<const Image>> editorScreenshotCaptured;
    Subject<> appDidBecomeActive;
    Subject<> appDidResignActive;
    Subject<> appDidHide;
    Subject<std::string> textCopiedForComposer;
    Subject<std::string> llmStreamingResponse;
    Subject<> windowKeyRequest;
    Subject<> windowHideRequest;
    // The file of the saved PNG screenshot.
    Subject<std::filesystem::path> screenshotTaken;
    Subject<std::shared_ptr<Message>> newMessage;
    Subject<std::shared_ptr<Thread>> newThread;
    Subject<AppSwitchContext> appWillBecomeActive;
    Subject<> xcodeDetected;
    Subject<> xcodeDidStart;
    Subject<> xcodeDidTerminate;
    Subject<> xcodeDidEditFile;
    Subject<> xcodeDidMoveCursor;
    Subject<> xcodeDidBecomeActive;
    Subject<> xcodeDidBecomeInactive;
    // The document of Xcode's focused window.
    Subject<std::filesystem::path> xcodeActiveFileDidChange;
    Subject<> serviceRegistered;
    // When the chat hot key went up or down, as the keyboard had it.
    Subject<platform::TimePoint> chatWindowHotkeyUp;
    Subject<platform::TimePoint> chatWindowHotkeyDown;
    Subject<> gShiftHotkeyDown;
    Subject<> nHotkeyPressed;
    Subject<> cmdEnterHotkeyPressed;
    Subject<> sendMessageHotkeyPressed;
    Subject<> weaponWheelHotkeyUp;
    Subject<> weaponWheelHotkeyDown;
    Subject<> leftBracketHotkeyPressed;
    Subject<> rightBracketHotkeyPressed;
    Subject<> escHotkeyPressed;
    Subject<> resetHotkeyPressed;
    Subject<> tabHotkeyDown;
    Subject<> autocompleteHotkeyPressed;
    Subject<> undoHotkeyPressed;
};

}  // namespace quillo
