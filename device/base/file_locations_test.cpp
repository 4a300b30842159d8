/*
 * Checks the path rules and the atomic file replacement against a temporary home folder. The
 * location functions read the environment at each call, so a test changes a variable and simply
 * asks again. The replacement tests look at the folder afterwards as well as at the content, since
 * a leftover temporary file would show up there as a second entry.
 */
#include "device/base/file_locations.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "device/base/atomic_file.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::TempHome;

// Covers the fallback of each base folder, with the desktop falling back to "Desktop" because no
// user-dirs.dirs entry is written here.
TEST(FileLocations, DefaultsUnderHome) {
    TempHome home;
    const std::string h = home.path();
    EXPECT_EQ(locations::loggerSettingsPath(), h + "/.local/share/Veltrana/storage.json");
    EXPECT_EQ(locations::bleAddressCachePath(), h + "/.local/share/Veltrana/ble_mac_uuid_cache.json");
    EXPECT_EQ(locations::logFolder(), h + "/.local/state/Veltrana/");
    EXPECT_EQ(locations::applicationDataFolder(), h + "/.local/share/com.quenza");
    EXPECT_EQ(locations::desktopFolder(), h + "/Desktop");
    EXPECT_EQ(locations::defaultRecordingsFolder(), h + "/Desktop/Quenza/Recordings");
}

// The slash at the end of "/data/" has to be trimmed, or the result would read
// "/data//Veltrana/storage.json".
TEST(FileLocations, XdgVariablesWinWhenAbsolute) {
    TempHome home;
    setenv("XDG_DATA_HOME", "/data/", 1);
    setenv("XDG_STATE_HOME", "/state", 1);
    EXPECT_EQ(locations::loggerSettingsPath(), "/data/Veltrana/storage.json");
    EXPECT_EQ(locations::applicationDataFolder(), "/data/com.quenza");
    EXPECT_EQ(locations::logFolder(), "/state/Veltrana/");
    // A relative value is not a base directory.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(locations::applicationDataFolder(), home.path() + "/.local/share/com.quenza");
}

// A null depsDir means the variable is unset and "" means it is set but empty; both must lead to
// the cache folder.
TEST(FileLocations, SetupLiblslComesFromTheDepsFolderElseTheCacheUnderHome) {
    TempHome home;
    struct Case {
        const char* depsDir;
        std::string path;
    };
    for (const Case& c : {Case{nullptr, home.path() + "/.cache/quenza/liblsl/liblsl.so"},
                          Case{"", home.path() + "/.cache/quenza/liblsl/liblsl.so"},
                          Case{"/opt/deps/", "/opt/deps/liblsl/liblsl.so"}}) {
        if (c.depsDir == nullptr) {
            unsetenv("QUENZA_DEPS_DIR");
        } else {
            setenv("QUENZA_DEPS_DIR", c.depsDir, 1);
        }
        // The unset case needs a text of its own, because a null character pointer must not be
        // streamed.
        EXPECT_EQ(locations::setupLiblslPath(), c.path) << (c.depsDir ? c.depsDir : "unset");
    }
    unsetenv("QUENZA_DEPS_DIR");
    // With neither variable left there is no base at all, so the result must be empty rather than
    // "/.cache/quenza/liblsl/liblsl.so".
    unsetenv("HOME");
    EXPECT_EQ(locations::setupLiblslPath(), "");
}

// logFolder appends its text itself instead of going through the shared join, so its own check for
// an empty base is tested here too.
TEST(FileLocations, NoHomeGivesNoLocations) {
    TempHome home;
    unsetenv("HOME");
    EXPECT_EQ(locations::loggerSettingsPath(), "");
    EXPECT_EQ(locations::logFolder(), "");
    EXPECT_EQ(locations::desktopFolder(), "");
    EXPECT_EQ(locations::defaultRecordingsFolder(), "");
}

// Each row is one entry of user-dirs.dirs. "$HOME/" equals home once its slash is trimmed,
// "$HOME/." only once the path is resolved, and the last row is rejected for its missing quotes.
TEST(FileLocations, DesktopFromUserDirs) {
    TempHome home;
    const std::string dirs = home.path() + "/.config/user-dirs.dirs";
    struct Case {
        const char* line;
        std::string expected;
    } const cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", home.path() + "/Schreibtisch"},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"", "/srv/desk"},
        // The home folder itself is not a desktop.
        {"XDG_DESKTOP_DIR=\"$HOME/\"", home.path() + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/.\"", home.path() + "/Desktop"},
        {"XDG_DESKTOP_DIR=relative", home.path() + "/Desktop"},
    };
    for (const auto& c : cases) {
        // The comment line in front makes the reader skip a line before it finds the entry.
        testing::writeFile(dirs, std::string("# comment\n") + c.line + "\n");
        EXPECT_EQ(locations::desktopFolder(), c.expected) << c.line;
        EXPECT_EQ(locations::defaultRecordingsFolder(), c.expected + "/Quenza/Recordings") << c.line;
    }
}

// The new text is shorter than the old one, so writing over the old file without truncating it
// would leave a tail and fail the comparison.
TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFiles) {
    TempHome home;
    const std::string path = home.path() + "/settings.json";
    testing::writeFile(path, "old content that is longer");
    ASSERT_TRUE(writeFileAtomically(path, "new"));
    EXPECT_EQ(testing::readFile(path), "new");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// The three failures stop at different steps: the occupied target at the rename, when the
// temporary file is already written, the missing folder at creating that file, and the empty path
// before anything is touched.
TEST(AtomicFile, FailureLeavesTargetAndFolderAsTheyWere) {
    TempHome home;
    // A folder in the target's place cannot be replaced by a file.
    const std::string target = home.path() + "/occupied";
    testing::writeFile(target + "/inside", "kept");
    EXPECT_FALSE(writeFileAtomically(target, "lost"));
    EXPECT_EQ(testing::readFile(target + "/inside"), "kept");
    // The one entry expected is the folder "occupied" itself.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "temporary file left behind";
    EXPECT_FALSE(writeFileAtomically(home.path() + "/missing/folder/file", "x"));
    EXPECT_FALSE(writeFileAtomically("", "x"));
}

}  // namespace
}  // namespace quenza
