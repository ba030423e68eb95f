#include "quillo/xcode/kate_tools.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class KateTools : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    testing_support::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    const fs::path program = "/opt/quillo/bin/quillo-extension";
};

TEST_F(KateTools, WritesItsToolOnceAndLeavesAToolOfTheUsersAlone) {
    EXPECT_TRUE(kate_tools::installTool(program));
    EXPECT_EQ(kate_tools::toolFile(), dir / "config" / "kate" / "externaltools" / "quillo_accept_autocompletion");
    const std::string text = read(kate_tools::toolFile());
    for (const char* line : {"executable=/opt/quillo/bin/quillo-extension\n", "arguments=--print-replacement\n",
                             "output=ReplaceSelectedText\n", "category=Quillo\n", "name=Accept Autocompletion\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_FALSE(kate_tools::installTool(program)) << "unchanged";
    EXPECT_TRUE(kate_tools::installTool("/usr/bin/quillo-extension")) << "moved program";

    std::ofstream(kate_tools::toolFile()) << "[General]\nexecutable=/home/u/mine.sh\nname=Mine\n";
    EXPECT_FALSE(kate_tools::installTool(program));
    EXPECT_EQ(read(kate_tools::toolFile()), "[General]\nexecutable=/home/u/mine.sh\nname=Mine\n");
}

TEST_F(KateTools, TurnsOnTheToolsFolderOnlyOnceTheBuiltInToolsAreWritten) {
    const fs::path settings = kate_tools::pluginSettingsFile();
    EXPECT_EQ(settings, dir / "config" / "kate-externaltoolspluginrc");
    EXPECT_FALSE(kate_tools::readsToolsFolder());

    // The writer fails: nothing changes.
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "[Global]\nversion=1\nfirststart=true\n\n[Other]\nkey=value\n";
    EXPECT_FALSE(kate_tools::letKateReadToolsFolder("/bin/false"));
    EXPECT_FALSE(kate_tools::readsToolsFolder());
    EXPECT_EQ(read(settings), "[Global]\nversion=1\nfirststart=true\n\n[Other]\nkey=value\n");

    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"[Global]\nversion=1\nfirststart=true\n\n[Other]\nkey=value\n",
         "[Global]\nversion=1\nfirststart=false\n\n[Other]\nkey=value\n"},
        {"[Global]\nversion=1\n[Other]\nfirststart=true\n", "[Global]\nversion=1\nfirststart=false\n[Other]\nfirststart=true\n"},
        {"[Other]\nkey=value\n", "[Other]\nkey=value\n[Global]\nfirststart=false\n"},
        {"", "[Global]\nfirststart=false\n"},
    };
    for (const auto& c : cases) {
        std::ofstream(settings, std::ios::trunc) << c.before;
        EXPECT_TRUE(kate_tools::letKateReadToolsFolder("/bin/true")) << c.before;
        EXPECT_EQ(read(settings), c.after) << c.before;
        EXPECT_TRUE(kate_tools::readsToolsFolder()) << c.before;
    }
}

// Settings kept in a dotfiles folder and linked into place stay linked,
// and the file keeps its mode: the change goes into the linked file.
TEST_F(KateTools, WritesThroughALinkAndKeepsTheFilesMode) {
    const fs::path dotfiles = dir / "dotfiles";
    fs::create_directories(dotfiles);
    fs::create_directories(kate_tools::toolsFolder());
    const fs::path settings = kate_tools::pluginSettingsFile();
    std::ofstream(dotfiles / "externaltools") << "[Global]\nfirststart=true\n";
    ::chmod((dotfiles / "externaltools").c_str(), 0600);
    // A relative link, as dotfile managers make them.
    fs::create_symlink(fs::relative(dotfiles / "externaltools", settings.parent_path()), settings);
    std::ofstream(dotfiles / "tool") << "[General]\nexecutable=/old/quillo-extension\n";
    ::chmod((dotfiles / "tool").c_str(), 0640);
    fs::create_symlink(dotfiles / "tool", kate_tools::toolFile());

    ASSERT_TRUE(kate_tools::letKateReadToolsFolder("/bin/true"));
    ASSERT_TRUE(kate_tools::installTool(program));

    for (const auto& [link, target, mode] : {std::tuple{settings, dotfiles / "externaltools", 0600},
                                             std::tuple{kate_tools::toolFile(), dotfiles / "tool", 0640}}) {
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        struct stat status{};
        ASSERT_EQ(::stat(link.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, static_cast<unsigned>(mode)) << target;
    }
    EXPECT_EQ(read(dotfiles / "externaltools"), "[Global]\nfirststart=false\n");
    EXPECT_EQ(read(dotfiles / "tool"), kate_tools::toolText(program));
    EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 2) << "nothing left beside";
}

}  // namespace
}  // namespace quillo
