// Per-project consent on a temporary folder tree with a database of its own.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "quillo/autocomplete/autocomplete_auth_checker.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using Checker = AutocompleteAuthChecker;

class AuthCheckerTest : public ::testing::Test {
protected:
    AuthCheckerTest() : dataHome_("XDG_DATA_HOME", (dir / "data").string()) {
        AppDatabase::reopenShared();
        subscription_ = Checker::newAuthDecision().sink([this](const Checker::AuthDecision& d) { announced.push_back(d); });
    }
    ~AuthCheckerTest() override { Checker::setDirectoryLister(nullptr); }

    // A file under the tree, with its folders.
    std::string file(const std::string& relative) {
        fs::path path = dir / "tree" / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "let x = 1\n";
        return path.string();
    }
    std::string folder(const std::string& relative) {
        fs::path path = dir / "tree" / relative;
        fs::create_directories(path);
        return path.string();
    }
    std::vector<std::pair<std::string, bool>> rows() {
        return AppDatabase::shared().dbWriter().read([](db::Database& db) {
            std::vector<std::pair<std::string, bool>> out;
            for (auto& r : db.fetchAll<AutocompleteAuthorization>("SELECT * FROM autocomplete_authorization ORDER BY id")) {
                out.emplace_back(r.path, r.enabled);
            }
            return out;
        });
    }

    platform::ManualTime time;
    platform::PrintCapture printed;
    platform::LogCapture logs;
    testing_support::TempDir dir;
    std::vector<Checker::AuthDecision> announced;

private:
    testing_support::ScopedEnv dataHome_;
    platform::AnyCancellable subscription_;
};

TEST_F(AuthCheckerTest, NearestProjectFolderTakesTheDecisionAndTheFileIsAnnounced) {
    folder("outer/App.xcodeproj");
    folder("outer/inner/Lib.xcodeproj");
    auto app = file("outer/Sources/deep/main.swift");
    auto lib = file("outer/inner/Lib/a.swift");

    Checker::saveAuthorizationDecision(true, app, true);
    Checker::saveAuthorizationDecision(false, lib, true);
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, bool>>{{(dir / "tree/outer").string(), true},
                                                                 {(dir / "tree/outer/inner").string(), false}}));
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0].filePath, app);
    EXPECT_TRUE(announced[0].enabled);

    EXPECT_EQ(Checker::isAutocompleteEnabled(app), true);
    EXPECT_EQ(Checker::isAutocompleteEnabled(lib), false);
    EXPECT_EQ(Checker::isAutocompleteEnabled(file("outer/inner/b.swift")), false);
    EXPECT_EQ(Checker::isAutocompleteEnabled(file("elsewhere/c.swift")), std::nullopt);

    // A second decision for the same project keeps one row, the latest.
    Checker::saveAuthorizationDecision(false, file("outer/Sources/other.swift"), true);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(Checker::isAutocompleteEnabled(app), false);
}

TEST_F(AuthCheckerTest, WithoutAProjectTheFilesOwnFolderDecidesNeverTheRoot) {
    auto loose = file("loose/notes.md");
    Checker::saveAuthorizationDecision(true, loose, true);
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, bool>>{{(dir / "tree/loose").string(), true}}));
    EXPECT_EQ(Checker::isAutocompleteEnabled(file("loose/sub/more.md")), true);
    EXPECT_EQ(Checker::isAutocompleteEnabled(file("other/x.md")), std::nullopt);
    EXPECT_EQ(Checker::isAutocompleteEnabled("/etc/passwd"), std::nullopt);
}

// At the top of the tree: "/" is never listed and never stored, whatever a
// listing of it would say, so one decision never covers every file.
TEST_F(AuthCheckerTest, AFileRightUnderTheRootStandsForItselfAndAFolderThereForItsFiles) {
    std::vector<fs::path> listed;
    Checker::setDirectoryLister([&](const fs::path& f) -> std::vector<std::string> {
        listed.push_back(f);
        return {"Everything.xcodeproj"};
    });
    Checker::saveAuthorizationDecision(true, "/notes.md", true);
    Checker::setDirectoryLister([&](const fs::path& f) -> std::vector<std::string> {
        listed.push_back(f);
        return f == "/" ? std::vector<std::string>{"Everything.xcodeproj"} : std::vector<std::string>{};
    });
    Checker::saveAuthorizationDecision(false, "/srv/main.swift", true);
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, bool>>{{"/notes.md", true}, {"/srv", false}}));
    EXPECT_EQ(listed, (std::vector<fs::path>{"/srv"}));
    EXPECT_EQ(Checker::isAutocompleteEnabled("/notes.md"), true);
    EXPECT_EQ(Checker::isAutocompleteEnabled("/srv/other.swift"), false);
    EXPECT_EQ(Checker::isAutocompleteEnabled("/other.md"), std::nullopt);
}

// One decision covers a repository's every folder; a project file above it
// still comes first, and a nested repository is a project of its own.
TEST_F(AuthCheckerTest, TheNearestRepositoryIsTheProjectUnlessAProjectFileIsAbove) {
    for (const std::string marker : {".git", ".hg", ".svn"}) {
        SCOPED_TRACE(marker);
        const std::string repo = "repos" + marker;
        folder(repo + "/" + marker);
        folder(repo + "/vendor/lib/" + marker);
        Checker::saveAuthorizationDecision(true, file(repo + "/src/deep/a.c"), true);
        EXPECT_EQ(rows().back().first, (dir / "tree" / repo).string());
        EXPECT_EQ(Checker::isAutocompleteEnabled(file(repo + "/tests/b.c")), true);
        EXPECT_EQ(Checker::isAutocompleteEnabled(file(repo + "/vendor/lib/c.c")), true);
        Checker::saveAuthorizationDecision(false, file(repo + "/vendor/lib/src/c.c"), true);
        EXPECT_EQ(rows().back().first, (dir / "tree" / repo / "vendor/lib").string());
    }
    folder("outer/Outer.xcodeproj");
    folder("outer/repo/.git");
    Checker::saveAuthorizationDecision(true, file("outer/repo/src/a.swift"), true);
    EXPECT_EQ(rows().back().first, (dir / "tree/outer").string());
    folder("kate/.kateproject");
    folder("kate/sub/.git");
    Checker::saveAuthorizationDecision(true, file("kate/sub/a.cpp"), true);
    EXPECT_EQ(rows().back().first, (dir / "tree/kate").string());
}

// The home folder is never a project, not even as a repository of dot
// files: a file right in it stands for itself, one further down for its own
// folder.
TEST_F(AuthCheckerTest, TheHomeFolderIsNeverTheProject) {
    testing_support::ScopedEnv home("HOME", (dir / "tree/home").string());
    folder("home/.git");
    folder("home/App.xcodeproj");
    const std::string notes = file("home/notes/todo.md");
    const std::string loose = file("home/todo.md");
    Checker::saveAuthorizationDecision(true, notes, true);
    Checker::saveAuthorizationDecision(false, loose, true);
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, bool>>{{(dir / "tree/home/notes").string(), true},
                                                                 {loose, false}}));
    EXPECT_EQ(Checker::isAutocompleteEnabled(file("home/other.md")), std::nullopt);
    EXPECT_EQ(Checker::isAutocompleteEnabled(file("home/notes/more.md")), true);
}

TEST_F(AuthCheckerTest, ApostrophesAndQuotesInPathsAreData) {
    folder("it's \"here\"; DROP TABLE autocomplete_authorization; --/P.xcodeproj");
    auto odd = file("it's \"here\"; DROP TABLE autocomplete_authorization; --/x.swift");
    Checker::saveAuthorizationDecision(true, odd, true);
    EXPECT_EQ(Checker::isAutocompleteEnabled(odd), true);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(Checker::isAutocompleteEnabled(file("it's/y.swift")), std::nullopt);
}

TEST_F(AuthCheckerTest, NearestRowWinsOverItsAncestors) {
    auto a = folder("a");
    auto b = folder("a/b");
    Checker::saveAuthorizationDecision(true, a + "/x", false);
    EXPECT_EQ(rows().back().first, a + "/x");
    AppDatabase::shared().dbWriter().write([&](db::Database& db) {
        db.insert(AutocompleteAuthorization{std::nullopt, {}, a, true});
        db.insert(AutocompleteAuthorization{std::nullopt, {}, b, false});
    });
    EXPECT_EQ(Checker::isAutocompleteEnabled(b + "/f.swift"), false);
    EXPECT_EQ(Checker::isAutocompleteEnabled(a + "/f.swift"), true);
    EXPECT_TRUE(printed.contains("isAutocompleteEnabledForParentDirectories currentPathURL=" + b));
}

TEST_F(AuthCheckerTest, AFolderThatCannotBeReadFailsTheSaveAndStoresNothing) {
    // A path component that is a regular file cannot be listed.
    auto plain = file("project/notAFolder");
    EXPECT_THROW(Checker::saveAuthorizationDecision(true, plain + "/x.swift", true), platform::Error);
    EXPECT_THROW(Checker::saveAuthorizationDecision(true, plain + "/x.swift", false), platform::Error);

    // A folder on the way up that cannot be listed, by an injected lister.
    auto inner = file("locked/inside/y.swift");
    const fs::path locked = dir / "tree/locked";
    Checker::setDirectoryLister([&](const fs::path& f) -> std::vector<std::string> {
        if (f == locked) throw platform::Error("NSCocoaErrorDomain", 257, "no permission");
        return {};
    });
    logs.clear();
    EXPECT_THROW(Checker::saveAuthorizationDecision(true, inner, true), platform::Error);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(announced.empty());
    bool logged = false;
    for (const auto& m : logs.messages()) logged |= m.rfind("Error reading directory contents: ", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST(AuthCheckerPaths, ParentOfAPath) {
    EXPECT_EQ(Checker::parentPath("/a/b"), "/a");
    EXPECT_EQ(Checker::parentPath("/a"), "/");
    EXPECT_EQ(Checker::parentPath("/"), "/");
    EXPECT_EQ(Checker::parentPath("name"), "");
}

}  // namespace
}  // namespace quillo
