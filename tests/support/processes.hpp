#pragma once
// Processes a program under test started and left behind, found by their
// environment.
#include <filesystem>

namespace testing_support {

// Ends every process whose environment holds XDG_RUNTIME_DIR=<folder>, such
// as the service a program started for its own runtime folder, which
// outlives that program; waits, bounded, until they are gone. False when
// some are still there.
bool stopProcessesStartedFor(const std::filesystem::path& runtimeFolder);

}  // namespace testing_support
