#include "platform/ui/color_scheme_detector.hpp"

#include <QVBoxLayout>
#include "platform/core/logger.hpp"

namespace platform::ui {

ColorSchemeDetectorView::ColorSchemeDetectorView(ColorSchemeDetector& detector, QWidget* parent)
    : QWidget(parent), detector_(detector) {}

void ColorSchemeDetectorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    platform::printLine("ColorSchemeDetectorView onAppear");
    auto& source = AppearanceSource::shared();
    detector_.darkMode = source.isDark();
    Appearance last = source.current();
    subscription_ = source.appearance().sink([this, last](Appearance scheme) mutable {
        if (scheme == last) return;
        last = scheme;
        onChange(scheme);
    });
}

void ColorSchemeDetectorView::onChange(Appearance colorScheme) {
    platform::printLine(std::string("ColorSchemeDetectorView onChange colorScheme=") + std::string(toString(colorScheme)));
    detector_.darkMode = colorScheme == Appearance::dark;
}

void ColorSchemeDetector::buildDetectorWindow() {
    auto detectorWindow = std::make_unique<QWidget>(
        nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    // Shown, so its view appears, but never mapped: nothing to draw or
    // click, and no window with an alpha channel, which would load the
    // OpenGL stack just to pick its visual.
    detectorWindow->setAttribute(Qt::WA_DontShowOnScreen);
    detectorWindow->setAttribute(Qt::WA_TransparentForMouseEvents);
    detectorWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(detectorWindow.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ColorSchemeDetectorView(*this));
    detectorWindow->resize(0, 0);
    detectorWindow->show();
    detectorWindow->lower();
    window = std::move(detectorWindow);
}

}  // namespace platform::ui
