#pragma once
// What a process does once and keeps (load a library, say) is seen only by
// the first test of a process that does it. Such a test, run after another
// that did it already, runs itself again in a process of its own.
namespace testing_support {

// Runs the current test again, alone, in a new process of this program and
// tells whether it passed; its output is added to the failure. Within that
// process it fails the test instead of starting another.
bool passesInAProcessOfItsOwn();

}  // namespace testing_support
