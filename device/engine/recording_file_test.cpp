/*
 * Checks how recording files are named and created, from single strings up to real files in a
 * temporary home. The naming tests compare exact results for cleaning, tags and cutting at a byte
 * limit. The file tests then use such names with createRecordingFile, which shows that the file
 * system accepts them and that an existing file or link target keeps its content.
 */
#include "device/engine/recording_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

#include "device/base/utf8_text.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::recording_file {
namespace {

// The expected names follow the two passes of the cleaning. "../../etc/passwd" first becomes
// ".._.._etc_passwd", then each ".." gives two underscores, which makes six before "etc".
TEST(RecordingFile, SessionNamesStayInTheirFolder) {
    struct Case {
        std::string name;
        std::string cleaned;
    } const cases[] = {
        {"Session  one\t2", "Session_one_2"},
        {"", ""},
        {" lead and trail \n", "_lead_and_trail_"},
        {"../../etc/passwd", "______etc_passwd"},
        {"a/b\\c", "a_b_c"},
        {"..", "__"},
        {"...x", "__.x"},
        {std::string("bell\x07") + "\x1b[0m", "bell__[0m"},
        {"délai – ✓", "délai_–_✓"},
        // A simulated headset's name, the session name when none is typed.
        {"KR28-7101 (simulated)", "KR28-7101_(simulated)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanSessionName(c.name), c.cleaned) << c.name;
        EXPECT_EQ(cleanSessionName(c.name).find('/'), std::string::npos);
    }
}

TEST(RecordingFile, TagsAreSixteenHexDigitsAndDiffer) {
    std::set<std::string> tags;
    for (int i = 0; i < 200; ++i) {
        const std::string tag = generateRandomHash();
        EXPECT_TRUE(std::regex_match(tag, std::regex("[0-9a-f]{16}"))) << tag;
        tags.insert(tag);
    }
    // A set drops duplicates, so 200 entries mean that no tag came twice. With 64 random bits a
    // chance repeat among 200 is negligible.
    EXPECT_EQ(tags.size(), 200u);
    // The directory is used as given: its own trailing slash stays, and the doubled slash still
    // names the same folder.
    EXPECT_EQ(getFilePath("/data/", "a_b", "0123456789abcdef"), "/data//a_b_0123456789abcdef.csv");
}

TEST(RecordingFile, AFreshTagKeepsTheSessionName) {
    struct Case {
        const char* fileName;
        const char* sessionName;
    } const cases[] = {
        {"my_session_0123456789abcdef.csv", "my_session"},
        {"_0123456789abcdef.csv", ""},
        {"session.csv", "session"},
        {"no-extension", "no-extension"},
        // Not a tag: upper-case digits, one digit short, no "_" before it.
        {"s_0123456789ABCDEF.csv", "s_0123456789ABCDEF"},
        {"s_0123456789abcde.csv", "s_0123456789abcde"},
        {"s0123456789abcdef.csv", "s0123456789abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        const std::string path = withFreshTag("/data", c.fileName);
        const std::string start = std::string("/data/") + c.sessionName + "_";
        // rfind with position 0 can match only at the start, so this is a prefix check.
        ASSERT_EQ(path.rfind(start, 0), 0u) << path;
        EXPECT_TRUE(std::regex_match(path.substr(start.size()), std::regex("[0-9a-f]{16}\\.csv"))) << path;
        // The new path must differ from the old one even when the session name is the same, or
        // creating it would fail on the earlier file.
        EXPECT_NE(path, std::string("/data/") + c.fileName);
    }
}

TEST(RecordingFile, LongNamesAreCutBetweenCharacters) {
    // 234 bytes is what a 255-byte limit leaves after "_", 16 digits and ".csv". With 230 letters
    // in front, the last four bytes decide whether a character fits.
    const std::string a230(230, 'a');
    struct Case {
        std::string name;
        std::size_t maxBytes;
        std::string kept;
    } const cases[] = {
        {"abc", 10, "abc"},
        {a230 + "bcde", 234, a230 + "bcde"},
        {a230 + "bcdef", 234, a230 + "bcde"},
        {a230 + "bcd" + "é", 234, a230 + "bcd"},           // 2 bytes, cut after the first
        {a230 + "bc" + "€", 234, a230 + "bc"},             // 3 bytes, cut after the second
        {a230 + "b" + "€", 234, a230 + "b€"},              // ends exactly at the limit
        {a230 + "\xF0\x9F\x98\x80" + "x", 234, a230 + "\xF0\x9F\x98\x80"},  // 4 bytes, whole
        {a230 + "b" + "\xF0\x9F\x98\x80", 234, a230 + "b"},                    // 4 bytes, cut after the third
        {"\xE2\x82\xAC", 2, ""},
    };
    // The limit counts bytes, not characters. When even the first character is too long for it,
    // nothing is kept, as with the 3-byte sign and a limit of 2.
    for (const auto& c : cases) {
        EXPECT_EQ(utf8Prefix(c.name, c.maxBytes), c.kept) << c.name.size() << " bytes, limit " << c.maxBytes;
    }
}

TEST(RecordingFile, EveryLongSessionNameGivesAFileThatCanBeMade) {
    testing::TempHome home;
    const std::string folder = home.path() + "/Recordings";
    std::filesystem::create_directories(folder);
    const std::size_t limit = fileNameLimit(folder);
    // Guards the arithmetic below: limit - 22 would wrap around for a tiny limit.
    ASSERT_GE(limit, 64u);
    // Names from just over the room to far over it; each with a character of
    // 2, 3 or 4 bytes that starts one byte before the cut.
    int made = 0;
    for (const std::size_t length : {limit - 21, limit - 20, limit, 3 * limit}) {
        for (const std::string character : {"é", "€", "\xF0\x9F\x98\x80"}) {
            std::string name(length - 1, 'n');
            // The room for the name is limit - 21 bytes, so a character starting at limit - 22 has
            // only its first byte inside. It must go as a whole, and the file name ends up one
            // byte below the limit.
            name.insert(limit - 22, character);
            char tag[17];
            // Every name here is cut to the same letters, so only the running number in the tag
            // keeps the paths apart. Without it the second creation would fail because the file
            // exists.
            std::snprintf(tag, sizeof tag, "%016x", ++made);
            const std::string path = getFilePath(folder, name, tag);
            const std::string fileName = std::filesystem::path(path).filename().string();
            EXPECT_EQ(fileName, std::string(limit - 22, 'n') + "_" + tag + ".csv") << length;
            EXPECT_NO_THROW(createRecordingFile(path)) << length << " bytes";
        }
    }
    // A folder not made yet is measured through its parent.
    EXPECT_EQ(fileNameLimit(folder + "/not/yet"), limit);
}

TEST(RecordingFile, CreatedNewNeverOverExistingOnes) {
    testing::TempHome home;
    const std::string path = home.path() + "/rec.csv";
    createRecordingFile(path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    // The file gets content first, so that a creation which emptied it would show in the
    // comparison and not only in the missing exception.
    testing::writeFile(path, "earlier recording");
    EXPECT_THROW(createRecordingFile(path), std::runtime_error);
    EXPECT_EQ(testing::readFile(path), "earlier recording");

    const std::string target = home.path() + "/target";
    testing::writeFile(target, "keep");
    // The link's target exists, so following the link would open a real file. The creation must
    // fail on the link itself and leave the target as it was.
    std::filesystem::create_symlink(target, home.path() + "/link.csv");
    EXPECT_THROW(createRecordingFile(home.path() + "/link.csv"), std::runtime_error);
    EXPECT_EQ(testing::readFile(target), "keep");
    // A missing folder is an error too: createRecordingFile makes the file only, not the folders
    // above it.
    EXPECT_THROW(createRecordingFile(home.path() + "/missing/x.csv"), std::runtime_error);
}

}  // namespace
}  // namespace quenza::recording_file
