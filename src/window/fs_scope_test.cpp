/*
 * Checks the path scope against real folders and symbolic links in a temporary home, then the
 * resolver on its own. The fixture makes the folders, and each of its tests adds the links it
 * needs before asking for a decision. The lists come from the main window's configured
 * permissions, so a change to those can change the results here.
 */
#include "src/window/fs_scope.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "device/testing/temp_home.hpp"

namespace quenza::window {
namespace {

namespace fs = std::filesystem;

// A private HOME with the XDG variables cleared, removed afterwards.
class FsScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(appData_);
        fs::create_directories(home_ + "/Desktop");
        fs::create_directories(home_ + "/.config/other");
        fs::create_directories(home_ + "/elsewhere");
    }
    FsScope mainScope() const {
        const auto authority = PermissionAuthority::resolve({config::mainWindowPermissions()}, shellPermissionCatalogue());
        return FsScope(authority.scope("fs"));
    }

    // Has to stay the first member: the two paths below are initialised from it, and members are
    // built in order of declaration.
    quenza::testing::TempHome temporaryHome_{"fs-scope", quenza::testing::TempHome::Runtime::Own};
    std::string home_ = temporaryHome_.path();
    std::string appData_ = temporaryHome_.appData();
};

TEST_F(FsScopeTest, AllowsOnlyTheApplicationDataAndDesktopFolders) {
    // Two links lead out of the application data folder, one of them to a file that does not
    // exist, and the third leads into it from outside.
    fs::create_symlink(home_ + "/.config", appData_ + "/config-link");
    fs::create_symlink(home_ + "/.config/new-file", appData_ + "/dangling");
    fs::create_symlink(appData_, home_ + "/elsewhere/appdata-link");
    const std::pair<std::string, bool> cases[] = {
        {appData_, true},
        {appData_ + "/storage.json", true},
        {appData_ + "/deep/er/file.json", true},
        {home_ + "/Desktop/Quenza/Recordings", true},
        {home_ + "/Desktop", true},
        {appData_ + "/./x/../storage.json", true},
        {home_ + "/elsewhere/appdata-link/storage.json", true},  // judged by where it really is
        {appData_ + "/../com.quenza.evil/storage.json", false},
        {appData_ + "/../../../.config/other/settings.json", false},
        {appData_ + "/config-link/other/settings.json", false},
        {appData_ + "/config-link/../storage.json", false},  // ".." of the link's target, not of the link
        {appData_ + "/dangling", false},
        {home_ + "/.config/other", false},
        {home_ + "/.local/state/Veltrana/x.log", false},
        {home_ + "/.cache/com.quenza/x", false},
        {home_ + "/storage.json", false},
        {home_ + "/Desktop2/x", false},
        {"storage.json", false},
        {"/etc/passwd", false},
    };
    const FsScope scope = mainScope();
    for (const auto& [path, allowed] : cases) {
        const ScopeDecision decision = scope.check(path);
        EXPECT_EQ(decision.allowed, allowed) << path << " resolved " << decision.resolvedPath;
        // The error repeats the path as it was asked for, not where it resolved to.
        if (!allowed) {
            EXPECT_EQ(decision.error, "forbidden path: " + path);
        }
    }
    // The temporary folder may itself lie behind a link, so the expected path starts from the
    // canonical folder. The file does not exist, so canonical could not take the whole path.
    EXPECT_EQ(scope.check(home_ + "/elsewhere/appdata-link/a.json").resolvedPath,
              fs::canonical(appData_).string() + "/a.json");
}

TEST_F(FsScopeTest, DesktopThatIsTheHomeFolderIsNoDesktop) {
    // A plain remove is enough because SetUp leaves this folder empty.
    fs::remove(home_ + "/Desktop");
    // The link's target is its own folder, so Desktop resolves to the home folder.
    fs::create_symlink(".", home_ + "/Desktop");
    const FsScope scope = mainScope();
    EXPECT_FALSE(scope.check(home_ + "/Desktop/Quenza/Recordings").allowed);
    EXPECT_FALSE(scope.check(home_ + "/.bashrc").allowed);
    EXPECT_TRUE(scope.check(appData_ + "/storage.json").allowed);

    fs::create_directories(home_ + "/.config");
    // The stream is a temporary, closed at the end of the statement, so the text is on file before
    // the next check reads it.
    std::ofstream(home_ + "/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/elsewhere\"\n";
    EXPECT_TRUE(mainScope().check(home_ + "/elsewhere/Quenza").allowed) << "the XDG desktop folder counts";
}

TEST(ResolveRealPath, AppliesDotsAndLinks) {
    EXPECT_EQ(resolveRealPath("/a/./b/../c//d/"), "/a/c/d");
    EXPECT_EQ(resolveRealPath("/../.."), "/");
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::string base = fs::temp_directory_path() / ("real-path-" + std::to_string(getpid()));
    fs::create_directories(base + "/real");
    fs::create_symlink(base + "/loop-b", base + "/loop-a");
    fs::create_symlink(base + "/loop-a", base + "/loop-b");
    // A relative target counts from the folder that holds the link, here the base folder.
    fs::create_symlink("real", base + "/relative");
    EXPECT_EQ(resolveRealPath(base + "/relative/new/file"), fs::canonical(base).string() + "/real/new/file");
    EXPECT_FALSE(resolveRealPath(base + "/loop-a/x"));
    fs::remove_all(base);
}

}  // namespace
}  // namespace quenza::window
