/*
 * Checks how a session name becomes a file name, how tags and paths are formed, and that creating
 * a recording never touches an existing file.
 */
#include "device/engine/device_api/recording_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "device/testing/temp_home.hpp"

namespace quenza::recording_file {
namespace {

TEST(RecordingFile, SessionNamesStayInTheirFolder) {
    // Both dots of ".." become an underscore, so "../../etc/passwd" starts with 2+1+2+1 = 6 of
    // them. In "...x" the first two dots are replaced and the third stays. Non-ASCII letters pass
    // unchanged.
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
    // 200 tags form 19,900 pairs, so a chance repeat among 64-bit values is about one in 10^15.
    EXPECT_EQ(tags.size(), 200u);
    EXPECT_EQ(getFilePath("/data/", "a_b", "0123456789abcdef"), "/data//a_b_0123456789abcdef.csv");
}

TEST(RecordingFile, CreatedNewNeverOverExistingOnes) {
    testing::TempHome home;
    const std::string path = home.path() + "/rec.csv";
    createRecordingFile(path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    testing::writeFile(path, "earlier recording");
    EXPECT_THROW(createRecordingFile(path), std::runtime_error);
    EXPECT_EQ(testing::readFile(path), "earlier recording");

    // A link to an existing file must be refused as well; following it would empty the target. A
    // missing parent folder is an error and is not created.
    const std::string target = home.path() + "/target";
    testing::writeFile(target, "keep");
    std::filesystem::create_symlink(target, home.path() + "/link.csv");
    EXPECT_THROW(createRecordingFile(home.path() + "/link.csv"), std::runtime_error);
    EXPECT_EQ(testing::readFile(target), "keep");
    EXPECT_THROW(createRecordingFile(home.path() + "/missing/x.csv"), std::runtime_error);
}

}  // namespace
}  // namespace quenza::recording_file
