#pragma once
// What Qt's accessibility bridge announces of widgets shown and hidden.
//
// While any program listens on the accessibility bus (Quillo itself does, to
// follow editors), the bridge sends a message on the bus from the main
// thread for every widget shown or hidden, each descendant of it included: a
// chunk of a long answer coming into view or leaving it is hundreds of
// messages, which took a third of the main thread's time while a long answer
// streamed or was laid out. A container marked here is announced alone: the
// showing and hiding of what it holds follows from its own and is not sent.
class QWidget;

namespace platform::ui {

// Once, on the main thread, after the application object exists; the
// announcements of widgets in no marked container are left as they were.
void announceMarkedContainersWhole();
// What `container` holds is no longer announced as it shows and hides.
void announceAsWhole(QWidget& container);
// Whether the bridge is told when `widget` shows or hides.
bool announcesShowingOf(const QWidget& widget);

}  // namespace platform::ui
