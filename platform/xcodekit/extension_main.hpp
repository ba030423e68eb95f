#pragma once
// The extension program's side of the host: it launches the extension, then
// runs one command per invocation line read from the host and answers each
// with one result line, in order, until the host closes its input.
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xcodekit/extension_manifest.hpp"
#include "platform/xcodekit/source_editor.hpp"

namespace platform::xcodekit {

// Makes a fresh command object for each invocation, by class name.
using CommandClasses = std::map<std::string, std::function<std::shared_ptr<SourceEditorCommand>()>>;
using LineWriter = std::function<void(std::string_view line)>;

// Answers every invocation line of `in` through writeLine, waiting for each
// command to finish before reading the next line. An invocation that does
// not decode, or names no command of the manifest, is answered with an error.
// A line longer than longestLine bytes (far above any real buffer) is
// answered with an error without being held.
inline constexpr size_t kLongestInvocation = size_t{256} << 20;
void serveInvocations(const ExtensionManifest& manifest, const CommandClasses& classes, std::istream& in,
                      const LineWriter& writeLine, size_t longestLine = kLongestInvocation);

// The program's entry: reads the program's manifest (ExtensionManifest::
// locate with dataFolder; its bundle identifier becomes the program's), keeps standard
// output for results (the program's own printed lines go to standard error),
// calls extensionDidFinishLaunching, and serves standard input while the main
// thread runs the run loop. Never returns: when the input closes it ends
// the process at once, without static destruction, since worker threads
// (a service connection's handlers, a command's late tasks) may still run.
[[noreturn]] void extensionMain(const std::string& dataFolder, SourceEditorExtension& extension,
                               const CommandClasses& classes);

// A run as an editor's external tool instead of under the host: the same
// launch (manifest, bundle identifier), then `produce` runs on a task while
// the main thread runs the run loop. Its text alone goes to standard output
// and the process ends with status 0; without one, nothing goes to standard
// output, one line to standard error, status 1. The program's own printed
// and logged lines are dropped: the editor would show them.
[[noreturn]] void runAsTool(const std::string& dataFolder, const std::function<std::optional<std::string>()>& produce);

}  // namespace platform::xcodekit
