#pragma once
// Test helpers around the fake language-server program: where it is, what it
// recorded, and a support folder with it installed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/manual_time.hpp"
#include "platform/core/task.hpp"
#include "shared/halvane_client.hpp"

namespace quillo::testing_fakes {

inline std::filesystem::path fakeLanguageServer() { return FAKE_LANGUAGE_SERVER; }

// The fake's record: one JSON object per launch, request and SIGTERM.
inline std::vector<nlohmann::json> readRecord(const std::filesystem::path& file) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // A last line without its end is still being written.
        if (in.eof()) break;
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

inline std::vector<nlohmann::json> events(const std::filesystem::path& file, const std::string& event,
                                          const std::string& method = {}) {
    std::vector<nlohmann::json> out;
    for (auto& line : readRecord(file)) {
        if (line["event"] == event && (method.empty() || line.value("method", "") == method)) out.push_back(line);
    }
    return out;
}

// Puts the fake where the installer looks, with the version file, as an
// install would have.
inline void preinstall(const std::filesystem::path& supportDirectory) {
    std::filesystem::create_directories(supportDirectory);
    std::filesystem::copy_file(fakeLanguageServer(), supportDirectory / "server",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(supportDirectory / "version") << "1.6.6";
}

// Asks through the client until the service has started its language server
// and one request is answered; false when none was within the bound. The
// wait never blocks: one attempt runs at a time and is looked at once it has
// ended.
inline bool waitUntilLanguageServerAnswers(HalvaneClient& client, platform::ManualTime& time,
                                           std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const CompletionContext context("/warm/up.swift", "let", CursorPosition{0, 3});
    platform::Task<std::optional<Prediction>> attempt;
    return time.runUntil(
        [&] {
            if (!attempt.valid()) {
                attempt = platform::Task<std::optional<Prediction>>::run(
                    [c = client.shared_from_this(), context] { return c->getCompletion(context, platform::Uuid::random()); });
            }
            if (!attempt.isFinished()) return false;
            try {
                attempt.value();
                return true;
            } catch (const platform::Error&) {
                attempt = {};
                return false;
            }
        },
        bound);
}

}  // namespace quillo::testing_fakes
