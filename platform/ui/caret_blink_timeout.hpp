#pragma once
// Text carets blink only while the user is at the keyboard, as desktops
// have them do: after caretBlinkTimeout without a key, a click or a focus
// change, every caret of the application stands still, shown (the
// application's cursor flash time is 0, which Qt's text fields and ours
// follow); the next such event makes them blink again. A caret that stands
// still wakes nothing, so an open window with a text field costs no
// processor time when idle. A desktop set to no blinking stays so.
//
//     QApplication qt(argc, argv);
//     platform::ui::driveMainQueueFromQt();
//     platform::ui::CaretBlinkTimeout caretBlinkTimeout;
//     return qt.exec();
#include <QObject>

#include "platform/core/clock.hpp"

namespace platform::ui {

class CaretBlinkTimeout : public QObject {
public:
    static constexpr Duration timeout = seconds(10);

    // Main thread, after the QApplication exists and the main queue is
    // driven from Qt. One at a time.
    CaretBlinkTimeout();
    // Carets blink again.
    ~CaretBlinkTimeout() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void userActed();
    void checkAfter(Duration delay);

    const int flashTime_;
    TimePoint lastAction_{};
    bool checkPending_ = false;
};

}  // namespace platform::ui
