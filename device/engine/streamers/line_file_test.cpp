/*
 * Runs LineFile against real files in a temporary home and compares both what its calls return and
 * what the files then hold. Failing disks are played by disk(), a replacement for the system's
 * write that still stores bytes through the real one, so cutting back works on true file contents.
 * Lost names are made by really deleting, renaming or replacing files while the LineFile has them
 * open. Three of the tests walk through a table or a count, with a trace naming the failing round,
 * and the temporary home is made anew for each table case.
 */
#include "device/engine/streamers/line_file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <string>

#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();

// A write that stores `space` bytes, then fails with `error`; the first call
// is interrupted when `interruptFirst`.
LineFile::WriteFunction disk(std::size_t space, int error = ENOSPC, bool interruptFirst = false) {
    // The lambda is mutable because the remaining space carries over between calls: with disk(6),
    // an 8-byte write stores 6, and the call for the other 2 bytes fails. Each copy of the
    // function counts for itself, so the table's entries are not used up.
    return [space, error, interrupt = interruptFirst](int fd, const char* bytes, std::size_t size) mutable -> long {
        if (interrupt) {
            interrupt = false;
            errno = EINTR;
            return -1;
        }
        if (space == 0) {
            errno = error;
            // An error of 0 plays a write that returns 0 without failing, which LineFile has to
            // turn into EIO itself.
            return error == 0 ? 0 : -1;
        }
        const std::size_t allowed = std::min(size, space);
        // UNLIMITED stands for a disk that never fills, so it is not counted down.
        if (space != UNLIMITED) {
            space -= allowed;
        }
        return ::write(fd, bytes, allowed);
    };
}

TEST(LineFile, OpeningNeverCutsAFile) {
    struct Case {
        bool exists;
        bool createNew;
        int error;
        std::uint64_t length;
    } const cases[] = {
        {false, false, 0, 0},
        {false, true, 0, 0},
        {true, false, 0, 4},
        {true, true, EEXIST, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.exists) + std::to_string(c.createNew));
        testing::TempHome home;
        const std::string path = home.path() + "/session.csv";
        if (c.exists) {
            testing::writeFile(path, "old\n");
        }
        LineFile file(path, c.createNew);
        EXPECT_EQ(file.isOpen(), c.error == 0);
        EXPECT_EQ(file.openError(), c.error);
        EXPECT_EQ(file.length(), c.length);
        // A refused open has no descriptor to ask about, so isEmpty() is false there too, not just
        // for the file that holds "old\n".
        EXPECT_EQ(file.isEmpty(), c.error == 0 && !c.exists);
        // Checked in the refused case as well: the existing file must keep its content.
        EXPECT_EQ(testing::readFile(path), c.exists ? "old\n" : "");
    }
}

// Every file starts with a whole line; each case writes "a,1\nb,2\n" through
// its disk, then "c,3\n" with room: that line must start a line of its own.
TEST(LineFile, AFailedWriteIsCutBackToItsLastWholeLine) {
    struct Case {
        const char* what;
        LineFile::WriteFunction write;
        std::size_t bytes;
        int error;
        std::string content;
    } const cases[] = {
        {"whole lines", disk(UNLIMITED), 8, 0, "old\na,1\nb,2\nc,3\n"},
        {"an interrupted write is made again", disk(UNLIMITED, ENOSPC, true), 8, 0, "old\na,1\nb,2\nc,3\n"},
        {"full half way through the second line", disk(6), 4, ENOSPC, "old\na,1\nc,3\n"},
        {"full half way through the first line", disk(2), 0, ENOSPC, "old\nc,3\n"},
        {"full after the first line", disk(4), 4, ENOSPC, "old\na,1\nc,3\n"},
        {"full from the start", disk(0), 0, ENOSPC, "old\nc,3\n"},
        {"a write that stores nothing part way", disk(3, 0), 0, EIO, "old\nc,3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempHome home;
        const std::string path = home.path() + "/session.csv";
        testing::writeFile(path, "old\n");
        LineFile file(path, false);
        file.setWriteFunction(c.write);
        const auto written = file.write("a,1\nb,2\n");
        EXPECT_EQ(written.bytes, c.bytes);
        EXPECT_EQ(written.error, c.error);
        EXPECT_EQ(written.cutBackError, 0);
        // The 4 bytes of "old\n" plus what was kept. With disk(6) the file grows to 10 bytes and
        // is cut back to 8, since "b," is half a line.
        EXPECT_EQ(file.length(), 4 + c.bytes);
        // Room again: had a half line been left behind, "c,3\n" would now be glued onto it and the
        // content check would fail.
        file.setWriteFunction(disk(UNLIMITED));
        const auto next = file.write("c,3\n");
        EXPECT_EQ(next.bytes, 4u);
        EXPECT_EQ(next.error, 0);
        EXPECT_EQ(file.length(), 8 + c.bytes);
        EXPECT_EQ(testing::readFile(path), c.content);
    }
}

// The open file loses its name; remaking it keeps every line, and the lines
// after go to where it was made.
TEST(LineFile, AFileThatLostItsNameIsMadeAgainWithEverything) {
    enum class Where { ItsPath, FreshTagBeside, FreshTagInDefaultFolder, Nowhere };
    struct Case {
        const char* what;
        std::function<void(const std::string& path, const std::string& home)> takeTheName;
        LineFile::Remade result;
        Where where;
        std::string reason;
    } const cases[] = {
        {"the file deleted", [](const std::string& path, const std::string&) { std::filesystem::remove(path); },
         LineFile::Remade::AtItsPath, Where::ItsPath, ""},
        {"its folder gone",
         [](const std::string& path, const std::string&) {
             // Takes away Recordings with today inside it, so remaking has to create both folder
             // levels and not just the last.
             std::filesystem::remove_all(std::filesystem::path(path).parent_path().parent_path());
         },
         LineFile::Remade::AtItsPath, Where::ItsPath, ""},
        {"another file moved onto its name",
         [](const std::string& path, const std::string&) {
             testing::writeFile(path + ".other", "someone else's\n");
             // The rename drops the open file's last link and leaves a stranger under its name, so
             // the first attempt ends in EEXIST and a fresh tag beside it is tried.
             std::filesystem::rename(path + ".other", path);
         },
         LineFile::Remade::UnderAFreshTag, Where::FreshTagBeside, "File exists"},
        {"its folder replaced by a file",
         [](const std::string& path, const std::string&) {
             const std::string folder = std::filesystem::path(path).parent_path().string();
             std::filesystem::remove_all(folder);
             // A plain file where the folder was gives ENOTDIR rather than EEXIST. A fresh tag in
             // the same folder could not help, so the default recordings folder comes next.
             testing::writeFile(folder, "in the way\n");
         },
         LineFile::Remade::UnderAFreshTag, Where::FreshTagInDefaultFolder, "Not a directory"},
        {"no folder can be made anywhere",
         [](const std::string& path, const std::string& home) {
             const std::string folder = std::filesystem::path(path).parent_path().string();
             std::filesystem::remove_all(folder);
             testing::writeFile(folder, "in the way\n");
             // Blocks the default recordings folder too, as it lies below Desktop. The reason
             // expected is still that of the first path.
             testing::writeFile(home + "/Desktop", "in the way too\n");
         },
         LineFile::Remade::NotMade, Where::Nowhere, "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempHome home;
        // The name ends in a tag of 16 hex digits, which a fresh tag is to replace while
        // "my_session_" and ".csv" stay.
        const std::string path = home.path() + "/Recordings/today/my_session_0123456789abcdef.csv";
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        LineFile file(path, false);
        ASSERT_EQ(file.write("A,B\nr0,x\n").error, 0);
        EXPECT_FALSE(file.hasLostItsName());

        c.takeTheName(path, home.path());
        EXPECT_TRUE(file.hasLostItsName());
        const auto remade = file.remake();
        EXPECT_EQ(remade.result, c.result);
        EXPECT_EQ(remade.reason, c.reason);
        // These cases fail before a new file is opened, so there is never a half-made copy to
        // report.
        EXPECT_TRUE(remade.failedCopies.empty());
        EXPECT_EQ(file.hasLostItsName(), c.where == Where::Nowhere);
        // Holds even when nothing could be made: the nameless file stays open and goes on taking
        // lines.
        ASSERT_EQ(file.write("r1,x\n").error, 0);
        // 4 bytes of "A,B\n" and 5 for each of the two rows, wherever the file now is.
        EXPECT_EQ(file.length(), 14u);

        const std::filesystem::path now(file.path());
        switch (c.where) {
            case Where::ItsPath:
            case Where::Nowhere: EXPECT_EQ(file.path(), path); break;
            case Where::FreshTagBeside: EXPECT_EQ(now.parent_path(), std::filesystem::path(path).parent_path()); break;
            case Where::FreshTagInDefaultFolder:
                EXPECT_EQ(now.parent_path().string(), home.path() + "/Desktop/Quenza/Recordings");
                break;
        }
        if (c.where == Where::FreshTagBeside || c.where == Where::FreshTagInDefaultFolder) {
            EXPECT_TRUE(std::regex_match(now.filename().string(), std::regex("my_session_[0-9a-f]{16}\\.csv")))
                << file.path();
            EXPECT_NE(file.path(), path);
        }
        if (c.where != Where::Nowhere) {
            EXPECT_EQ(testing::readFile(file.path()), "A,B\nr0,x\nr1,x\n");
        }
        if (c.where == Where::FreshTagBeside) {
            EXPECT_EQ(testing::readFile(path), "someone else's\n") << "the other file is left as it is";
        }
    }
}

// A file deleted again after it was made again is made again once more.
TEST(LineFile, EveryDeletionIsMended) {
    testing::TempHome home;
    const std::string path = home.path() + "/session.csv";
    LineFile file(path, false);
    std::string expected;
    // From the second round on, the file being copied is itself a remade one. The test would fail
    // if remake() went on reading from or writing to the first file, as earlier rows or the newest
    // one would be missing.
    for (int deletion = 0; deletion < 3; ++deletion) {
        SCOPED_TRACE(deletion);
        const std::string line = "r" + std::to_string(deletion) + ",x\n";
        ASSERT_EQ(file.write(line).error, 0);
        expected += line;
        std::filesystem::remove(path);
        ASSERT_TRUE(file.hasLostItsName());
        EXPECT_EQ(file.remake().result, LineFile::Remade::AtItsPath);
        EXPECT_EQ(testing::readFile(path), expected);
    }
}

}  // namespace
}  // namespace quenza
