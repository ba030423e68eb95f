#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <mutex>

#include "platform/process/process.hpp"
#include "platform/ui/appearance.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace {

using platform::ui::Appearance;
using platform::ui::AppearanceSource;

TEST(PortalAppearance, thePortalsColourSchemeIsReadAtStartAndFollowedUnderTheOverride) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    if (std::getenv("QUILLO_APPEARANCE")) GTEST_SKIP() << "the environment overrides the appearance";

    platform::Process portal;
    std::mutex mutex;
    std::string output;
    portal.setExecutable(FAKE_PORTAL);
    portal.setArguments({"1"});
    portal.setStandardInput(platform::Process::Stream::pipe);
    portal.setStandardOutput(platform::Process::Stream::pipe);
    portal.setStandardOutputHandler([&](std::string_view chunk) {
        std::lock_guard lock(mutex);
        output.append(chunk);
    });
    portal.launch();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return bus.interface()->isServiceRegistered("org.freedesktop.portal.Desktop"); }));

    auto& source = AppearanceSource::shared();
    EXPECT_TRUE(source.isDark()) << "the portal prefers dark";
    EXPECT_EQ(source.origin(), AppearanceSource::Origin::portal);

    portal.writeStandardInput("2\n");
    EXPECT_TRUE(testing_support::spinEventsUntil([&] { return !source.isDark(); })) << "a change is followed";

    source.setOverride(Appearance::dark);
    portal.writeStandardInput("2\n");
    EXPECT_TRUE(testing_support::spinEventsUntil([&] {
        std::lock_guard lock(mutex);
        return output.find("changed\nchanged\n") != std::string::npos;
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(source.isDark()) << "the override wins";
    EXPECT_EQ(source.origin(), AppearanceSource::Origin::override);
    source.setOverride(std::nullopt);

    portal.writeStandardInput("0\n");
    EXPECT_TRUE(testing_support::spinEventsUntil([&] { return source.origin() == AppearanceSource::Origin::palette; }))
        << "no preference hands the choice to the palette";

    portal.closeStandardInput();
    portal.waitUntilExit();
}

}  // namespace
