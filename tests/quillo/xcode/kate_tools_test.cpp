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

TEST_F(KateTools, ReadsWhetherKatesTitleNamesTheFolder) {
    EXPECT_FALSE(kate_tools::showsPathInTitle());
    fs::create_directories(dir / "config");
    for (const auto& [text, shows] : {std::pair{"[General]\nShow Full Path in Title=true\n", true},
                                      std::pair{"[General]\r\nShow Full Path in Title=true\r\n", true},
                                      std::pair{"[General]\nShow Full Path in Title=false\n", false},
                                      std::pair{"[Other]\nShow Full Path in Title=true\n", false}}) {
        std::ofstream(dir / "config" / "katerc", std::ios::trunc) << text;
        EXPECT_EQ(kate_tools::showsPathInTitle(), shows) << text;
    }
}

// Kate's undo restores what an edit replaced, selected: the tool edits as
// little as it can, mostly inserting at one place.
TEST(KateToolEdit, leavesWhatTheLinesAlreadyHoldInPlace) {
    struct Case {
        const char* text;
        int64_t first, last;
        const char* prediction;
        std::optional<TextEdit> edit;
    };
    const Case cases[] = {
        {"import Foundation\n\nle", 2, 2, "let answer = 42", TextEdit{{21, 0}, "t answer = 42"}},
        {"x = foo()\n", 0, 0, "x = foo(bar)\n", TextEdit{{8, 0}, "bar"}},
        {"let x = 1\n", 0, 0, "var x = 1", TextEdit{{0, 3}, "var"}},
        {"s = \"\u00e9\U0001F600\"\nle", 1, 1, "let s = \"\U0001F600\"", TextEdit{{11, 0}, "t s = \"\U0001F600\""}},
        {"func f() {\n    ret\n}\n", 1, 1, "    return 42\n", TextEdit{{18, 0}, "urn 42"}},
        {"a\nb\n", 0, 1, "a\nx\nb\n", TextEdit{{2, 0}, "x\n"}},
        {"aa", 0, 0, "aaa", TextEdit{{2, 0}, "a"}},
        {"le", 3, 3, "let", std::nullopt},
        // Kate changes nothing when the tool prints nothing: a deletion
        // prints a neighbouring character back over itself.
        {"x = 1\nlet answer = 42zz", 1, 1, "let answer = 42", TextEdit{{20, 3}, "2"}},
        {"zzlet a\n", 0, 0, "let a\n", TextEdit{{0, 3}, "l"}},
        {"zz", 0, 0, "", TextEdit{{0, 2}, ""}},
    };
    for (const auto& c : cases) {
        const Prediction prediction{"p", c.prediction, SelectionRange{{c.first, 0}, {c.last, 0}}};
        const auto edit = kate_tools::toolEdit(c.text, prediction);
        EXPECT_EQ(edit, c.edit) << c.text;
        if (!edit) continue;
        const auto expected = applyEdit(c.text, *predictionEdit(c.text, prediction));
        if (edit->text.empty() && edit->range.length > 0) {
            // Only the whole text gone prints nothing; the readying refuses it.
            EXPECT_EQ(expected, "") << c.text;
        } else {
            EXPECT_EQ(applyEdit(c.text, *edit), expected) << c.text;
        }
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
