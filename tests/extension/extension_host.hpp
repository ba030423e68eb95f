#pragma once
// The editor's side of an extension program, for tests: starts the program
// as a child with pipes, sends invocations as lines and reads result lines.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/manual_time.hpp"
#include "platform/process/process.hpp"
#include "platform/xcodekit/wire_format.hpp"

namespace testing_support {

class ExtensionHost {
public:
    explicit ExtensionHost(const std::filesystem::path& program) {
        process_.setExecutable(program.string());
        process_.setStandardInput(platform::Process::Stream::pipe);
        process_.setStandardOutput(platform::Process::Stream::pipe);
        process_.setStandardError(platform::Process::Stream::pipe);
        process_.setStandardOutputHandler([this](std::string_view chunk) {
            std::lock_guard lock(mutex_);
            output_ += chunk;
        });
        process_.setStandardErrorHandler([this](std::string_view chunk) {
            std::lock_guard lock(mutex_);
            errors_ += chunk;
        });
        process_.launch();
    }
    ~ExtensionHost() {
        if (process_.isRunning()) process_.kill();
    }

    // Sends the invocation and waits (a real, bounded wait) for the next
    // result line; nothing when none came.
    std::optional<platform::xcodekit::CommandResult> invoke(const platform::xcodekit::SourceEditorCommandInvocation& invocation,
                                                            platform::ManualTime& time) {
        if (!process_.writeStandardInput(platform::xcodekit::encodeInvocation(invocation).dump() + "\n")) return std::nullopt;
        std::string line;
        bool answered = time.runUntil([&] {
            std::lock_guard lock(mutex_);
            auto end = output_.find('\n');
            if (end == std::string::npos) return false;
            line = output_.substr(0, end);
            output_.erase(0, end + 1);
            return true;
        });
        if (!answered) return std::nullopt;
        return platform::xcodekit::decodeResult(platform::json::parse(line));
    }

    // Closes the program's input and waits for it to end; its exit status.
    std::optional<int> finish(platform::ManualTime& time) {
        process_.closeStandardInput();
        if (!time.runUntil([&] { return process_.termination().has_value(); })) return std::nullopt;
        auto end = *process_.termination();
        if (end.reason != platform::Process::TerminationReason::exit) return std::nullopt;
        return end.status;
    }

    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    std::string errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    platform::Process process_;
    std::mutex mutex_;
    std::string output_;
    std::string errors_;
};

}  // namespace testing_support
