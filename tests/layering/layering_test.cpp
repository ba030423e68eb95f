// Every folder of the tree includes only folders below it in the layer
// order. Links alone cannot show this: every library has the source root as
// its include directory, so a header-only use of a higher folder builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The layer of a path inside the tree: the longest folder of the order that
// holds it. Tests and benches sit above every layer; paths outside the tree
// (generated files, system headers) have none.
int layerOf(const std::string& path, const std::vector<std::string>& layers) {
    int found = -1;
    size_t foundLength = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        const std::string& folder = layers[i];
        bool inside = path.compare(0, folder.size(), folder) == 0 &&
                      (path.size() == folder.size() || path[folder.size()] == '/');
        if (inside && folder.size() > foundLength) {
            found = static_cast<int>(i);
            foundLength = folder.size();
        }
    }
    if (found < 0 && (path.rfind("tests/", 0) == 0 || path.rfind("bench/", 0) == 0)) {
        return static_cast<int>(layers.size());
    }
    return found;
}

// One line per include of a folder above the including file's own.
std::vector<std::string> upwardIncludes(const fs::path& root, const std::vector<std::string>& layers) {
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> found;
    for (size_t own = 0; own < layers.size(); ++own) {
        const fs::path folder = root / layers[own];
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp" && extension != ".h")) continue;
            const std::string file = fs::relative(entry.path(), root).generic_string();
            if (layerOf(file, layers) != static_cast<int>(own)) continue;  // a deeper layer's file
            std::ifstream in(entry.path());
            int lineNumber = 0;
            for (std::string line; std::getline(in, line);) {
                ++lineNumber;
                std::smatch match;
                if (!std::regex_search(line, match, include)) continue;
                const std::string target = match[1];
                const int layer = layerOf(target, layers);
                if (layer > static_cast<int>(own)) {
                    found.push_back(file + ":" + std::to_string(lineNumber) + " includes " + target +
                                    ", a folder above " + layers[own]);
                }
            }
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace

TEST(Layering, noFolderIncludesOneAboveIt) {
    const auto layers = splitWords(QUILLO_LAYERS);
    ASSERT_GT(layers.size(), 10u);
    const auto found = upwardIncludes(QUILLO_SOURCE_DIR, layers);
    EXPECT_TRUE(found.empty()) << "The layers, bottom to top, are QUILLO_FOLDERS in CMakeLists.txt.\n"
                               << joined(found);
}

TEST(Layering, catchesEveryUpwardIncludeAndOnlyThose) {
    const std::vector<std::string> layers{"platform/core", "platform/ui", "shared", "service",
                                          "quillo/shell", "quillo/chat_window", "quillo/app"};
    struct Case {
        const char* file;
        const char* include;
        bool upward;
    };
    const Case cases[] = {
        {"quillo/shell/registry.hpp", "quillo/app/app_delegate.hpp", true},
        {"quillo/shell/registry.hpp", "quillo/chat_window/chat_view.hpp", true},
        {"quillo/chat_window/chat_view.cpp", "quillo/shell/registry.hpp", false},
        {"quillo/app/main.cpp", "quillo/chat_window/chat_view.hpp", false},
        {"platform/core/clock.hpp", "shared/config.hpp", true},
        {"platform/core/clock.hpp", "quillo/shell/registry.hpp", true},
        {"platform/ui/panels.cpp", "platform/core/clock.hpp", false},
        {"platform/core/clock.cpp", "platform/ui/panels.hpp", true},
        {"shared/config.cpp", "service/client.hpp", true},
        {"shared/config.cpp", "platform/core/clock.hpp", false},
        {"quillo/chat_window/chat_view.cpp", "tests/support/polling.hpp", true},
        {"quillo/chat_window/chat_view.cpp", "chat_view.moc", false},
    };
    for (const auto& c : cases) {
        testing_support::TempDir root;
        const fs::path file = root.path() / c.file;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#pragma once\n#include <vector>\n#include \"" << c.include << "\"\n";
        const auto found = upwardIncludes(root.path(), layers);
        EXPECT_EQ(found.size(), c.upward ? 1u : 0u) << c.file << " including " << c.include << "\n" << joined(found);
        if (c.upward && found.size() == 1) {
            EXPECT_NE(found[0].find(std::string(c.file) + ":3 includes"), std::string::npos);
        }
    }
}
