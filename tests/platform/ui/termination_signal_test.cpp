#include "platform/ui/termination_signal.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>

#include "tests/support/polling.hpp"

namespace {

TEST(TerminationSignal, sigtermRunsTheActionOnTheMainThreadOnce) {
    int runs = 0;
    platform::ui::runOnTerminationSignal([&] { ++runs; });
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(testing_support::eventually([&] {
        QCoreApplication::processEvents();
        return runs == 1;
    }));
    // A second signal would end the program at once: the default is back.
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    EXPECT_EQ(runs, 1);
}

}  // namespace
