#include "platform/xcodekit/extension_main.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/core/bundle.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "platform/xcodekit/wire_format.hpp"

namespace platform::xcodekit {

namespace {

const Logger& hostLog() {
    static const Logger logger("com.tollwick.vrex.XcodeKit", "host");
    return logger;
}

ErrorObject invocationError(int64_t code, const std::string& description) {
    return ErrorObject("XcodeKit.InvocationError", code, description);
}

// Runs the command and waits until it calls its completion handler. A second
// call of the handler is logged by the continuation and ignored.
std::optional<ErrorObject> run(SourceEditorCommand& command, std::shared_ptr<SourceEditorCommandInvocation> invocation) {
    Continuation<std::optional<ErrorObject>> finished;
    try {
        command.perform(std::move(invocation), [finished](std::optional<ErrorObject> error) { finished.resume(std::move(error)); });
    } catch (const Error& e) {
        return e.object();
    } catch (const std::exception& e) {
        return invocationError(2, std::string("The command failed: ") + e.what());
    }
    return finished.wait();
}

std::filesystem::path programPath() { return std::filesystem::read_symlink("/proc/self/exe"); }

// Reads the program's manifest (or ends it) and takes its identity.
// A host that goes away must not kill the program in the middle of a write.
ExtensionManifest startFromManifest(const std::string& dataFolder) {
    ExtensionManifest manifest;
    try {
        manifest = ExtensionManifest::load(ExtensionManifest::locate(programPath(), dataFolder));
    } catch (const std::exception& e) {
        hostLog().error("%{public}s", e.what());
        std::_Exit(1);
    }
    MainBundle::setIdentifier(manifest.bundleIdentifier);
    ::signal(SIGPIPE, SIG_IGN);
    return manifest;
}

std::string answer(const ExtensionManifest& manifest, const CommandClasses& classes, const std::string& line) {
    std::shared_ptr<SourceEditorCommandInvocation> invocation;
    try {
        invocation = std::make_shared<SourceEditorCommandInvocation>(decodeInvocation(json::parse(line)));
    } catch (const json::DecodingError& e) {
        auto where = e.path().empty() ? std::string() : " at \"" + e.path() + "\"";
        return encodeResult(invocationError(0, std::string("The invocation is not valid") + where + ": " + e.what()), {})
            .dump();
    }
    const auto* definition = manifest.command(invocation->commandIdentifier);
    auto factory = definition ? classes.find(definition->className) : classes.end();
    if (factory == classes.end()) {
        return encodeResult(invocationError(1, "No command with the identifier \"" + invocation->commandIdentifier + "\""), {})
            .dump();
    }
    auto command = factory->second();
    auto error = run(*command, invocation);
    return encodeResult(error, invocation->buffer).dump();
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

enum class LineRead { line, tooLong, end };

// One line of at most `most` bytes; the rest of a longer one is read past
// without being kept, so a host that never sends a newline cannot fill memory.
LineRead readLine(std::istream& in, std::string& line, size_t most) {
    line.clear();
    auto* bytes = in.rdbuf();
    bool any = false, tooLong = false;
    for (int c; (c = bytes->sbumpc()) != std::char_traits<char>::eof();) {
        any = true;
        if (c == '\n') return tooLong ? LineRead::tooLong : LineRead::line;
        if (tooLong) continue;
        if (line.size() == most) {
            tooLong = true;
            std::string().swap(line);
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!any) return LineRead::end;
    return tooLong ? LineRead::tooLong : LineRead::line;
}

}  // namespace

void serveInvocations(const ExtensionManifest& manifest, const CommandClasses& classes, std::istream& in,
                      const LineWriter& writeLine, size_t longestLine) {
    std::string line;
    for (;;) {
        const auto got = readLine(in, line, longestLine);
        if (got == LineRead::end) return;
        if (got == LineRead::tooLong) {
            writeLine(encodeResult(invocationError(0, "The invocation is not valid: it is longer than " +
                                                          std::to_string(longestLine) + " bytes"),
                                   {})
                          .dump());
            continue;
        }
        if (line.empty()) continue;
        writeLine(answer(manifest, classes, line));
    }
}

void runAsTool(const std::string& dataFolder, const std::function<std::optional<std::string>()>& produce) {
    startFromManifest(dataFolder);
    // The editor shows whatever comes on standard error: the program's own
    // lines go nowhere, the one line saying why it failed to the editor.
    std::fflush(stdout);
    std::fflush(stderr);
    const int result = ::dup(STDOUT_FILENO);
    const int editorErrors = ::dup(STDERR_FILENO);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (result < 0 || editorErrors < 0 || nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0 ||
        ::dup2(nowhere, STDERR_FILENO) < 0) {
        std::_Exit(1);
    }
    std::optional<std::string> text;
    Task<>::run([&] {
        text = produce();
        RunLoop::stop();
    });
    RunLoop::run();
    bool written = false;
    if (text) {
        written = writeAll(result, *text);
    } else {
        writeAll(editorErrors, "quillo-extension: no prediction to insert\n");
    }
    std::_Exit(written ? 0 : 1);
}

void extensionMain(const std::string& dataFolder, SourceEditorExtension& extension, const CommandClasses& classes) {
    const ExtensionManifest manifest = startFromManifest(dataFolder);
    // Standard output carries results only; anything else the program
    // prints goes to standard error.
    std::fflush(stdout);
    int results = ::dup(STDOUT_FILENO);
    if (results < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        hostLog().error("Cannot set aside standard output for results");
        std::_Exit(1);
    }

    extension.extensionDidFinishLaunching();
    Task<>::run([&] {
        serveInvocations(manifest, classes, std::cin, [results](std::string_view line) {
            std::string text(line);
            text += '\n';
            if (!writeAll(results, text)) hostLog().error("The host stopped reading results");
        });
        RunLoop::stop();
    });
    RunLoop::run();
    ::close(results);
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace platform::xcodekit
