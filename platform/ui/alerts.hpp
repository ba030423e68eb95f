#pragma once
// Labels that screen readers read out as alerts: an alert is read when it
// shows, and again when announceAlert() says its text changed while shown.
class QLabel;

namespace platform::ui {

// Screen readers take the label for an alert named by its text (as plain
// text, whatever its format). Call before the label is first shown.
void markAsAlert(QLabel* label);

// The text of a shown alert changed: it is read out again.
void announceAlert(QLabel* label);

}  // namespace platform::ui
