#pragma once
// The current appearance, dark or light, for every view.
//
// Where it comes from, first that answers:
//   1. QUILLO_APPEARANCE=dark|light in the environment (tests, users), or an
//      override set in-process with setOverride();
//   2. the desktop portal's "color-scheme" setting (org.freedesktop.appearance
//      over D-Bus), read at start and watched;
//   3. the lightness of the palette's window colour.
// When the answer differs from what the system palette looks like, the
// application palette is switched to a plain dark or light one, so stock
// widgets follow the same appearance as our own colours.
//
//
// Widgets follow a change through one mechanism, never by colours fixed when
// they are built. After each change the source gives the application its
// palette, then restyles and repaints every widget of the application:
//   - a widget that reads its colours while painting (isDarkAppearance())
//     needs nothing more;
//   - a stock widget whose text or fill has a colour of its own gets a
//     colour rule for that palette role, applied now and after each change;
//   - a widget that sets colours some other way (style sheets, tinted
//     pixmaps, content rebuilt in the new colours) gives a restyle hook,
//     run now and after each change.
//
//     platform::ui::setColorRule(label, QPalette::WindowText, [](bool dark) { return dark ? white : black; });
//     platform::ui::onRestyle(logo, [logo] { logo->setPixmap(tinted(isDarkAppearance())); });
#include <QPalette>
#include <atomic>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/core/reactive.hpp"

class QWidget;

namespace platform::ui {

enum class Appearance { light, dark };

// "light" or "dark".
std::string_view toString(Appearance appearance);
// "dark"/"light" (any case); nothing for any other text.
std::optional<Appearance> appearanceFromString(std::string_view text);

class AppearanceSource {
public:
    enum class Origin { override, portal, palette };

    // The one source of the process. Main thread, after the QApplication
    // exists; the first call reads the environment and the portal.
    static AppearanceSource& shared();

    Appearance current() const { return appearance_.value(); }
    bool isDark() const { return current() == Appearance::dark; }
    Origin origin() const { return origin_; }

    // The current value at once on sink(), then each change, on the main
    // thread.
    const CurrentValueSubject<Appearance>& appearance() const { return appearance_; }

    // Replaces the environment's override; nothing hands the choice back to
    // the portal and the palette.
    void setOverride(std::optional<Appearance> appearance);
    std::optional<Appearance> overrideAppearance() const { return override_; }

    // A plain palette of the given appearance.
    static QPalette palette(Appearance appearance);

private:
    AppearanceSource();
    void watchPortal();
    void watchPalette();
    void onPortalChanged(std::optional<Appearance> scheme);
    void update();

    std::optional<Appearance> override_;
    std::optional<Appearance> portal_;
    CurrentValueSubject<Appearance> appearance_{Appearance::light};
    Origin origin_ = Origin::palette;
    bool ownPalette_ = false;
    std::atomic<bool> started_{false};
    class Watcher;
    Watcher* watcher_ = nullptr;
};

// Shorthands for AppearanceSource::shared().
Appearance currentAppearance();
bool isDarkAppearance();

using ColorRule = std::function<QColor(bool dark)>;

// Sets the role of the widget's palette from the rule now and after each
// change, replacing an earlier rule for the same role; the rule goes with
// the widget.
void setColorRule(QWidget* widget, QPalette::ColorRole role, ColorRule rule);
// Runs the hook now and after each change (after the colour rules), until
// the widget is gone.
void onRestyle(QWidget* widget, std::function<void()> hook);

}  // namespace platform::ui
