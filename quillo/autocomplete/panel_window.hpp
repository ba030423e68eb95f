#pragma once
// Where the completion panel sits: against the right edge of the editor's
// scroll view, as tall as it, never wider than the panel's cap.
#include <QRect>

namespace quillo {

inline constexpr double panelMaxWidth = 550.0;
inline constexpr double panelMaxHeight = 1000.0;
// The panel's right edge stays this far inside the editor's.
inline constexpr double panelRightInset = 6.0;

// The panel's frame for the editor's scroll view (top-left screen
// coordinates): right edge 6 inside the editor's, top at its top, as tall as
// the editor, as wide as the panel already is.
QRect panelFrame(QRect editorScrollView, int windowWidth);

}  // namespace quillo
