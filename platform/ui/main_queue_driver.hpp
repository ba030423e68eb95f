#pragma once
// Hands the platform main queue to Qt's event loop. After the call, every
// block posted to platform::MainQueue (from any thread) runs inside Qt's loop
// on the main thread, and a delayed block runs when the current Clock reaches
// its time: one loop, no polling timer.
//
//     QApplication app(argc, argv);
//     platform::ui::driveMainQueueFromQt();
//     return app.exec();
namespace platform::ui {

// Call once, on the main thread, after the Q(Core)Application exists. The
// calling thread becomes the main queue's thread. When the application object
// goes, posts stop waking Qt.
void driveMainQueueFromQt();

}  // namespace platform::ui
