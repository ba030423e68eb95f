#pragma once
// Support for widget tests.
//
// A test program links `widget_test_main` in place of GoogleTest's main: it
// creates one QApplication for the whole program, under the offscreen
// platform unless QT_QPA_PLATFORM says otherwise, and then runs the tests.
// Link `widget_test_support` for the helpers below.
//
//     quillo_folder_test(test_my_view LIBS my_view widget_test_support widget_test_main)
//
//     TEST(MyView, drawsBothAppearances) {
//         for (auto appearance : {Appearance::light, Appearance::dark}) {
//             testing_support::ScopedAppearance scoped(appearance);
//             MyView view;
//             view.resize(400, 300);
//             view.show();
//             testing_support::expectPicture(view);    // pictures.hpp: MyView.drawsBothAppearances-dark.png,
//         }                                            // ...-switched-light.png, each checked
//     }
//
// Screenshots go to $QUILLO_ARTIFACTS, by default <build>/artifacts/, named
// after the running test and the current appearance. A test asserts on its
// picture through pictures.hpp (expectPicture), which saves it as well.
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/ui/appearance.hpp"

namespace testing_support {

// $QUILLO_ARTIFACTS, else <build>/artifacts; created when missing.
std::filesystem::path artifactsDirectory();

// Renders the widget with QWidget::grab() and saves it as
// "<Suite>.<Test>[-<label>]-<appearance>.png". Returns the file, or an empty
// path (with a test failure) when it could not be written. It asserts nothing
// on the picture: screenshot tests use expectPicture (pictures.hpp).
std::filesystem::path saveScreenshot(QWidget& widget, std::string_view label = {});
// The same for a picture taken otherwise (a grab of the whole screen).
std::filesystem::path savePicture(const QPixmap& picture, std::string_view label = {});

// Runs Qt's event loop until the condition holds; false when the bound
// passed first. For waits on real windows, processes and sockets.
bool spinEventsUntil(const std::function<bool()>& condition,
                     std::chrono::milliseconds bound = std::chrono::seconds(10));

// Sets the appearance override for one scope and restores the earlier one.
class ScopedAppearance {
public:
    explicit ScopedAppearance(platform::ui::Appearance appearance);
    ~ScopedAppearance();
    ScopedAppearance(const ScopedAppearance&) = delete;
    ScopedAppearance& operator=(const ScopedAppearance&) = delete;

private:
    std::optional<platform::ui::Appearance> previous_;
};

}  // namespace testing_support
