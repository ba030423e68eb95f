#pragma once
// The allowed editors (editors.hpp) read and written over the Linux
// accessibility bus (AT-SPI, through libatspi).
//
// libatspi delivers its events through the GLib default context, which the
// main thread runs (Qt's GLib event dispatcher in the application); every
// call to the library is made there. Reads from other threads are carried
// to the main thread and wait for it a bounded time. Each call to an editor
// is a round trip bounded by the editor's pace (editor_pace.hpp): 125 ms,
// longer for an editor that has shown itself slow but alive. An editor that
// lets a call run out is left alone (its calls fail at once) until it
// answers a probe sent without waiting, so a hung editor costs the main
// thread one bounded wait now and then, never a freeze, and a slow one is
// still followed. Its focused widget stays known meanwhile; once it answers
// again, its focus is announced afresh and an edit made meanwhile is
// reported.
//
// The editor's widget reads as an element whose "AXDescription" is "Source
// Editor", with "AXValue", "AXSelectedTextRange" (characters),
// "AXSelectedText", "AXPosition" and "AXSize" (screen, top-left); writing
// "AXSelectedTextRange" moves the selection and writing "AXSelectedText"
// replaces it with the text, caret after. Windows read their file as
// "AXDocument". The application's "AXMenuBar" is its active window's menu
// bar; "AXPress" triggers a menu item, shown or not. Change events become
// "AXValueChanged" and "AXSelectedTextChanged", sent after the text and
// caret are read afresh from the widget; focus changes
// "AXFocusedUIElementChanged", window activation "AXFocusedWindowChanged"
// (not when a key grab only handed the keyboard back to the focused window,
// keyboard_focus.hpp).
#include <sys/types.h>

#include <functional>
#include <optional>

#include "platform/ax/ax.hpp"

namespace platform::ax::atspi {

// The screen position of a process's top-level window, for editors whose
// frames are window-relative.
using WindowOrigin = std::function<std::optional<Point>(pid_t pid)>;

// Connects to the accessibility bus and serves the allowed editors through
// the element interface. Call once, on the main thread; false when no bus
// answers.
bool start(WindowOrigin windowOrigin);

// The window system saw an editor's window move or change size.
void windowChanged(pid_t pid, bool moved, bool resized);

}  // namespace platform::ax::atspi
