#include "tests/support/own_process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/processes.hpp"

namespace testing_support {

namespace {

constexpr const char* kMarker = "QUILLO_TEST_IN_OWN_PROCESS";

}  // namespace

bool passesInAProcessOfItsOwn() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    if (std::getenv(kMarker)) {
        ADD_FAILURE() << name << " cannot tell in a process of its own either";
        return false;
    }
    std::vector<std::string> environment{std::string(kMarker) + "=1"};
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    RunningProgram again("/proc/self/exe", {"--gtest_filter=" + name}, std::move(environment));
    const auto end = again.process().waitUntilExit();
    if (end.reason == platform::Process::TerminationReason::exit && end.status == 0) return true;
    ADD_FAILURE() << name << " failed in a process of its own:\n" << again.output();
    return false;
}

}  // namespace testing_support
