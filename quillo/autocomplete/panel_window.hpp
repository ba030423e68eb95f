#pragma once
// The completion panel's window: as large as the panel view's box can grow
// with the chat badge under it, shaped to what it draws, never resized. What
// it draws lies against the editor's scroll view, inside the available area
// of the editor's screen.
#include <QRect>
#include <QSize>
#include <optional>

#include "platform/ui/panels.hpp"

namespace quillo {

class AutocompletePanelView;
class AutocompletePanelViewModel;

// What is drawn stays this far inside the editor's right and bottom edges.
inline constexpr int panelRightInset = 6;
inline constexpr int panelBottomInset = 10;
// Below the tallest box: the spacing and the chat badge.
inline constexpr int panelBadgeRoom = 40;

// Where content of that size is drawn (top-left screen coordinates):
// its bottom-right corner inside the editor's, moved up or left as far as
// it takes to lie inside the available area.
QRect panelFrame(QRect editorScrollView, QSize content, QRect available);

class PanelWindow : public platform::ui::CustomPanelWindow {
public:
    explicit PanelWindow(AutocompletePanelViewModel& viewModel);

    AutocompletePanelView* view() const { return view_; }
    // Lays the panel against the editor's scroll view (screen coordinates);
    // it keeps there as its content grows and shrinks.
    void placeAgainst(QRect editorScrollView);
    // The available area of the screen that holds most of the editor.
    static QRect availableAreaFor(QRect editorScrollView);
    // Whether the box is shown and wholly on a screen.
    bool boxIsOnScreen() const;

protected:
    bool event(QEvent* event) override;

private:
    void place();

    AutocompletePanelView* view_;
    std::optional<QRect> editor_;
};

}  // namespace quillo
