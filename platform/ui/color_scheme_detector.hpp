#pragma once
// The application's record of the system appearance: `darkMode`, which a
// reader such as the completion panel reads when it needs it, kept current by
// an invisible detector window that follows the appearance source
// (appearance.hpp) from the moment it appears.
//
//     auto detector = std::make_shared<ColorSchemeDetector>();   // darkMode false
//     detector->buildDetectorWindow();                            // now follows
#include <QWidget>
#include <memory>

#include "platform/core/reactive.hpp"
#include "platform/ui/appearance.hpp"

namespace platform::ui {

class ColorSchemeDetector;

// Shows nothing; on appearing and on each change of the appearance it writes
// the detector's darkMode and prints a line.
class ColorSchemeDetectorView : public QWidget {
public:
    ColorSchemeDetectorView(ColorSchemeDetector& detector, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onChange(Appearance colorScheme);

    ColorSchemeDetector& detector_;
    bool appeared_ = false;
    AnyCancellable subscription_;
};

class ColorSchemeDetector {
public:
    bool darkMode = false;
    // The hidden detector window; empty until built.
    std::unique_ptr<QWidget> window;

    // Builds the 0 x 0, frameless, click-through detector window with the
    // detector view as its content, shows it (off screen, behind every
    // other window) and keeps it in `window`.
    void buildDetectorWindow();
};

}  // namespace platform::ui
