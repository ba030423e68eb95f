#pragma once
// What Qt's accessibility bridge announces of widgets shown, hidden and
// renamed.
//
// While any program listens on the accessibility bus (Quillo itself does, to
// follow editors), the bridge sends a message on the bus from the main
// thread for every widget shown or hidden, each descendant of it included,
// and for every label given a text: a chunk of a long answer coming into
// view or leaving it is hundreds of messages, which took a third of the main
// thread's time while a long answer streamed or was laid out. A container
// marked here is announced alone: the showing and hiding of what it holds
// follows from its own and is not sent. A container marked as read on
// demand announces none of the widgets it holds coming, going or renamed (a
// table's thousands of cells): a screen reader reads them when it walks
// there.
//
// Each event is checked against the widget's ancestors; the marks are kept
// where that check costs a lookup per ancestor, not a search of Qt's
// properties.
class QAccessibleEvent;
class QWidget;

namespace platform::ui {

// Once, on the main thread, after the application object exists; the
// announcements of widgets in no marked container are left as they were.
void announceMarkedContainersWhole();
// What `container` holds is no longer announced as it shows and hides.
void announceAsWhole(QWidget& container);
// The content of what `container` holds (widgets coming, going, shown,
// hidden, renamed) is not announced; it is read on demand. What the user
// does in it (focus, selection) still is.
void readOnDemand(QWidget& container);
// Whether the bridge is told when `widget` shows or hides.
bool announcesShowingOf(const QWidget& widget);
// Whether the event goes on to the bridge. Main thread.
bool isAnnounced(const QAccessibleEvent& event);

}  // namespace platform::ui
