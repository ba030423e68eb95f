#pragma once
// shared: what the three programs share: configuration, preferences, the
// service's protocol and client, the keychain items and log categories.
//
// Compiled-in constants. Callers read them through Config::Constants, so a
// program can replace a value in one place by declaring it again there; the
// members of BaseConstants that are not meant to be replaced are static data.
#include <string>
#include <string_view>

namespace quillo::Config {

// sRGB components from 0 to 1; plain values, so programs without a GUI
// toolkit can use them.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const Color&) const = default;
};

// A colour of the application's asset catalogue: one value for the light
// and one for the dark appearance.
struct AssetColor {
    std::string_view name;
    Color light;
    Color dark;
    bool operator==(const AssetColor&) const = default;
};

class BaseConstants {
public:
    BaseConstants() = delete;

    static AssetColor baseTextColor();
    static AssetColor composerBorderPrimaryColor();
    static AssetColor composerBorderSecondaryColor();
    static Color windowColor();
    static Color screenshotSelectionColor();
    static Color gray50();
    static Color gray100();
    static Color gray200();
    static Color gray300();
    static Color gray400();
    static Color gray500();
    static Color gray600();
    static Color gray700();
    static Color gray800();
    static Color gray900();
    static Color gray950();
    static Color codeBlockBackgroundColor();
    static std::string codeHighlighterTheme() { return "xcode-dark"; }
    static double primaryFontSize() { return 14.0; }
    static std::string windowFrameUserDefaultKeyName() { return "windowFrame"; }
    static bool showDebugText() { return false; }
    static bool showDebugShadowText() { return false; }
    static bool showDebugAutoScrollText() { return false; }
    static bool showDebugAXText() { return false; }
    static bool showDebugAutocompleteText() { return true; }
    static std::string appName() { return "BrindleApp"; }
    static std::string tempDirectoryName() { return "temp"; }
    static std::string bundleIdentifier() { return "com.tollwick.vrex"; }

    static constexpr std::string_view xcodeBundleIdentifier = "com.apple.dt.Xcode";
    static constexpr double chatWindowHotkeyUpThreshold = 0.15;
    static constexpr std::string_view extensionsSystemSettingsURL =
        "x-apple.systempreferences:com.apple.preferences.extensions";
    static constexpr std::string_view appGroup = "X9QZ4RK2WT.com.tollwick.vrex.group";

    // The completion provider's sign-in page that hands out a token; its
    // state is a random UUID made once per process.
    static const std::string& codeiumGetAuthTokenURL();
};

class Constants : public BaseConstants {};

}  // namespace quillo::Config
