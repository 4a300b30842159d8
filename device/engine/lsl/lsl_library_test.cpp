/*
 * Checks the order in which liblsl is searched for and what a load reports, using real files under
 * temporary home folders. The first test compares the computed list of places alone. The second
 * builds a small folder tree for each case, loads from it and reads both the resulting object and
 * the log, and the last goes through the process-wide instance. A real liblsl has to exist at the
 * build's path, because the fixtures link to it or copy it. The instance loads once per process,
 * so the last test needs its environment in place before the first call to instance().
 */
#include "device/engine/lsl/lsl_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {

// GoogleTest finds this by the argument's namespace, so it stands outside the unnamed one; a
// failed comparison then prints the label and path.
void PrintTo(const LslLibraryPlace& place, std::ostream* out) { *out << place.where << ": " << place.path; }

namespace {

namespace fs = std::filesystem;
using testing::RecordingLogger;

// The liblsl the set-up unpacked, which the fixtures link or copy.
std::string realLiblsl() {
    const fs::path built = QUENZA_LIBLSL_DEFAULT_PATH;
    if (!fs::exists(built)) {
        throw std::runtime_error("liblsl is required for this test: run scripts/setup.sh");
    }
    // A relative link target would be resolved from the link's own folder, so the fixtures need
    // this absolute path.
    return fs::canonical(built).string();
}

// Unset and Absent differ in the returned value: Unset gives "", so the place is never listed,
// while Absent gives a path with no file, so it is tried and fails. For the two folder places the
// returned value is ignored, and both kinds act as Absent.
enum class Kind { Unset, Absent, Link, Copy, NotALibrary };

// Puts what `kind` says at `path` and returns the value to search with.
std::string place(Kind kind, const std::string& path) {
    // Neither a link nor a copy creates its parent folder.
    fs::create_directories(fs::path(path).parent_path());
    switch (kind) {
        case Kind::Unset:
            return "";
        case Kind::Absent:
            break;
        case Kind::Link:
            fs::create_symlink(realLiblsl(), path);
            break;
        case Kind::Copy:
            fs::copy_file(realLiblsl(), path);
            break;
        case Kind::NotALibrary:
            // Longer than an ELF header, so the loader reads it and refuses it.
            testing::writeFile(path, std::string(256, 'x'));
            break;
    }
    return path;
}

TEST(LslLibrary, PlacesAreTriedInTheirOrderWithoutEmptyOrRepeatedOnes) {
    LslSearchPlaces search;
    search.environmentValue = "/env/liblsl.so";
    search.setupPath = "/home/u/.cache/quenza/liblsl/liblsl.so";
    search.deviceLibraryFolder = "/opt/quenza/lib";
    search.executableFolder = "/opt/quenza/bin";
    search.compiledDefault = "/home/builder/.cache/quenza/liblsl/liblsl.so";
    EXPECT_EQ(lslLibraryPlaces(search),
              (std::vector<LslLibraryPlace>{{"QUENZA_LIBLSL", "/env/liblsl.so"},
                                            {"the set-up folder", "/home/u/.cache/quenza/liblsl/liblsl.so"},
                                            {"beside libquenza_device.so", "/opt/quenza/lib/liblsl.so"},
                                            {"beside the program", "/opt/quenza/bin/liblsl.so"},
                                            {"the system's library search path", "liblsl.so"},
                                            {"the build's path", "/home/builder/.cache/quenza/liblsl/liblsl.so"}}));

    // A test program holds the device library itself; no HOME, no set-up path.
    search.environmentValue = "";
    search.setupPath = "";
    // Three places now share /opt/quenza/bin/liblsl.so: both folders and the build's path. Only
    // the first label survives, and with the two empty values gone, two of the six places remain.
    search.deviceLibraryFolder = search.executableFolder;
    search.compiledDefault = "/opt/quenza/bin/liblsl.so";
    EXPECT_EQ(lslLibraryPlaces(search),
              (std::vector<LslLibraryPlace>{{"beside libquenza_device.so", "/opt/quenza/bin/liblsl.so"},
                                            {"the system's library search path", "liblsl.so"}}));
}

TEST(LslLibrary, TheFirstPlaceThatLoadsWinsAndAFailureNamesEveryPlaceTried) {
    testing::TempHome home;
    auto& logger = RecordingLogger::install();
    struct Case {
        const char* name;
        Kind environment, setup, deviceLibrary, program, build;
        const char* loadedFrom;  // null: none loads
    };
    // The kinds follow the search order, with the system's search path left out. In the fourth row
    // the environment gives nothing, the junk file in the set-up folder is refused, and the copy
    // beside the device library loads before the link beside the program is reached.
    const Case cases[] = {
        {"everywhere", Kind::Link, Kind::Link, Kind::Link, Kind::Link, Kind::Link, "QUENZA_LIBLSL"},
        {"QUENZA_LIBLSL names a missing file", Kind::Absent, Kind::Link, Kind::Link, Kind::Absent, Kind::Link,
         "the set-up folder"},
        {"another user: only the set-up folder", Kind::Unset, Kind::Copy, Kind::Absent, Kind::Absent, Kind::Absent,
         "the set-up folder"},
        {"installed beside the device library", Kind::Unset, Kind::NotALibrary, Kind::Copy, Kind::Link,
         Kind::Absent, "beside libquenza_device.so"},
        {"beside the program", Kind::Unset, Kind::Absent, Kind::Absent, Kind::Link, Kind::Link,
         "beside the program"},
        {"only the build's path", Kind::Unset, Kind::Absent, Kind::NotALibrary, Kind::Absent, Kind::Link,
         "the build's path"},
        {"nowhere", Kind::Absent, Kind::Absent, Kind::NotALibrary, Kind::Absent, Kind::Absent, nullptr},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own tree, since creating a link or copy fails where a file already
        // exists.
        const std::string root = home.path() + "/case" + std::to_string(++number);
        LslSearchPlaces search;
        search.environmentValue = place(c.environment, root + "/env/liblsl.so");
        search.setupPath = place(c.setup, root + "/home/.cache/quenza/liblsl/liblsl.so");
        search.deviceLibraryFolder = root + "/lib";
        place(c.deviceLibrary, root + "/lib/liblsl.so");
        search.executableFolder = root + "/bin";
        place(c.program, root + "/bin/liblsl.so");
        // A name the loader's search path never holds, whatever this machine has installed.
        search.systemName = "liblsl-absent-" + std::to_string(number) + ".so";
        search.compiledDefault = place(c.build, root + "/build/liblsl.so");
        const auto places = lslLibraryPlaces(search);
        // From here on the log holds only what the constructor writes.
        logger.clear();

        const LslLibrary library(places);
        if (c.loadedFrom != nullptr) {
            ASSERT_TRUE(library.available()) << library.error();
            EXPECT_EQ(library.where(), c.loadedFrom);
            // The label identifies one place in the list, whose path must be the one reported, as
            // searched and not as the link resolves.
            const auto chosen = std::find_if(places.begin(), places.end(),
                                             [&](const LslLibraryPlace& p) { return p.where == c.loadedFrom; });
            EXPECT_EQ(library.path(), chosen->path);
            // One pointer stands for all of them, because loading sets every function or none.
            EXPECT_NE(library.create_outlet, nullptr);
            EXPECT_EQ(library.error(), "");
            // The constructor is silent on success; that message belongs to instance().
            EXPECT_TRUE(logger.messages().empty());
            continue;
        }
        EXPECT_FALSE(library.available());
        EXPECT_EQ(library.path(), "");
        EXPECT_EQ(library.create_outlet, nullptr);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(library.error().rfind("liblsl could not be loaded from ", 0), 0u) << library.error();
        for (const auto& tried : places) {
            EXPECT_NE(library.error().find(tried.path + " (" + tried.where + "): "), std::string::npos)
                << tried.where << " in " << library.error();
        }
        // The one failing case mixes missing files with a junk file, so both of the loader's
        // reasons must appear in the same message.
        EXPECT_NE(library.error().find("No such file or directory"), std::string::npos) << library.error();
        EXPECT_NE(library.error().find(root + "/lib/liblsl.so: invalid ELF header"), std::string::npos)
            << library.error();
        // One entry for the whole search, not one for each place.
        EXPECT_EQ(logger.messages(), std::vector<std::string>{library.error()});
    }
}

// The process's own library: a user other than the one who built it finds the
// liblsl that the set-up unpacked under their own HOME.
TEST(LslLibrary, TheRunningUsersSetUpFolderIsSearchedBeforeTheBuildersPath) {
    testing::TempHome home;
    // This variable comes first in the search, so a value from the developer's shell would win
    // over the set-up folder.
    unsetenv("QUENZA_LIBLSL");
    unsetenv("QUENZA_DEPS_DIR");
    auto& logger = RecordingLogger::install();
    // The link has to exist before instance() is called, as the outcome of that first search is
    // kept for the life of the process.
    const std::string own = place(Kind::Link, home.path() + "/.cache/quenza/liblsl/liblsl.so");
    const LslLibrary& library = LslLibrary::instance();
    ASSERT_TRUE(library.available()) << library.error();
    EXPECT_EQ(library.path(), own);
    EXPECT_EQ(library.where(), "the set-up folder");
    // Exact equality also shows that the successful load is logged once and without any failure
    // beside it.
    EXPECT_EQ(logger.messages(), std::vector<std::string>{"liblsl loaded from " + own + " (the set-up folder)"});
}

}  // namespace
}  // namespace quenza
