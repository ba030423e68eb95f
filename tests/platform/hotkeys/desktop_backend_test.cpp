#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>

#include "platform/hotkeys/desktop_backend.hpp"
#include "platform/hotkeys/hot_keys.hpp"
#include "tests/support/xvfb.hpp"

namespace platform::hotkeys {
namespace {

// An application whose windows are not on the X server grabs nothing there,
// even with $DISPLAY pointing at one.
TEST(DesktopKeyBackendTest, AnOffscreenApplicationTakesNoKeysFromTheXServer) {
    if (!testing_support::XvfbServer::shared()) GTEST_SKIP() << "Xvfb is not installed or did not start";
    int argc = 1;
    char name[] = "desktop_backend_test";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    KeyBackend::setCurrent(makeDesktopKeyBackend());
    {
        HotKey superG(key::g, modifier::command);
        EXPECT_FALSE(superG.isRegistered());
    }
    KeyBackend::setCurrent(nullptr);
    testing_support::XvfbServer::stopShared();
}

}  // namespace
}  // namespace platform::hotkeys
