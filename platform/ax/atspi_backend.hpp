#pragma once
// The allowed editors (editors.hpp) read and written over the Linux
// accessibility bus (AT-SPI, through libatspi).
//
// Every call to the library is made on one bus thread (bus_thread.hpp),
// which also receives the editors' events. What the application reads of an
// editor is answered at once from the editor's mirror (editor_mirror.hpp),
// kept there from its events and the thread's own reads; a read of what no
// event follows asks the thread to read it again for the next reader.
// Writes and actions are made there too, their outcome told on the main
// queue after the mirror shows it. A slow editor is waited for; one that
// answers nothing for two seconds is stale until it answers a probe sent
// without waiting, and is then read afresh: its focus is announced again
// and an edit made meanwhile reported.
//
// The editor's widget reads as an element whose "AXDescription" is "Source
// Editor", with "AXValue", "AXSelectedTextRange" (characters),
// "AXSelectedText", "AXPosition" and "AXSize" (screen, top-left), and
// "AXAncestorsDescription": its ancestors' children for the log, bounded.
// A text is read in pieces (chunked_read.hpp); one longer than
// chunked_read::kLongestFollowed is not read, and its "AXValue",
// "AXSelectedTextRange" and "AXSelectedText" fail with failure.
// Writing "AXSelectedTextRange" moves the selection and writing
// "AXSelectedText" replaces it with the text, caret after. Windows read
// their file as "AXDocument". The application's "AXMenuBar" is its active
// window's menu bar, and "AXExternalToolItem" the item of
// editors::kExternalToolMenuPath (editors that accept through a tool only);
// "AXPress" triggers a menu item, shown or not. Change events become
// "AXValueChanged" and "AXSelectedTextChanged", sent after the text and
// caret are read afresh from the widget (an editor that reports its edits
// in its events has them told from there, and checked once it is quiet by
// reading its length, selection and the text around it, its whole text
// only when they disagree); focus changes
// "AXFocusedUIElementChanged", window activation "AXFocusedWindowChanged"
// (not when a key grab only handed the keyboard back to the focused window,
// keyboard_focus.hpp).
#include <sys/types.h>

#include <functional>
#include <optional>

#include "platform/ax/ax.hpp"

namespace platform::ax::atspi {

// The screen position of a process's top-level window, for editors whose
// frames are window-relative. Called on the bus thread.
using WindowOrigin = std::function<std::optional<Point>(pid_t pid)>;

// Starts the bus thread, which connects to the accessibility bus and serves
// the allowed editors through the element interface ("Reading editors over
// the accessibility bus" once it does). Call once.
void start(WindowOrigin windowOrigin);

// The window system saw an editor's window move or change size.
void windowChanged(pid_t pid, bool moved, bool resized);

}  // namespace platform::ax::atspi
