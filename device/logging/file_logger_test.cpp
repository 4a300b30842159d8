/*
 * Runs the file logger against real files in a temporary home and checks which file it settles on,
 * what the files then hold and which notices reach standard error. The files and links a test
 * needs are laid out before the logger is constructed, because the constructor already chooses
 * where to write. Where the text is checked as a whole, the logger lives in an inner block, so
 * that its closing line is written before the file is read.
 */
#include "device/logging/file_logger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "device/testing/temp_home.hpp"

namespace fs = std::filesystem;

namespace quenza {
namespace {

using testing::CapturedStream;
using testing::readFile;
using testing::TempHome;
using testing::writeFile;

// In bytes. A file of exactly this size already counts as full; UnparsableNumberIsReported depends
// on that.
constexpr std::uint64_t kLimit = 1000;

class FileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { FileLogger::resetLineCounterForTests(); }

    std::string folder() const { return home.path() + "/logs"; }
    std::string file(const std::string& name) const { return folder() + "/" + name; }
    std::string base() const { return file("veltrana_app_api.log"); }
    // Filler without newlines or log text, so a search finds only what a logger added, and
    // comparing the whole content shows that nothing was.
    static std::string bytes(std::uint64_t count) { return std::string(count, 'x'); }

    TempHome home;
};

TEST_F(FileLoggerTest, FirstStartCreatesFolderAndStartLine) {
    {
        FileLogger logger(base(), kLimit);
        logger.logInfo("first");
    }
    const std::string text = readFile(base());
    EXPECT_NE(text.find(" - === Logging started ===\n"), std::string::npos);
    EXPECT_NE(text.find("[INFO] first\n"), std::string::npos);
    EXPECT_NE(text.find(" - === Logging ended ===\n"), std::string::npos);
    // Finding both texts is not enough; their positions show that the start line comes before the
    // first message.
    EXPECT_LT(text.find("Logging started"), text.find("first"));
}

// Which file a start with an oversized base file continues in, for the
// numbered files already present.
TEST_F(FileLoggerTest, RotationAtStartPicksTheRightFile) {
    // `existing` pairs a file name with its size in bytes, and `firstLine` is looked for anywhere
    // in the expected file. In the cases below, 4294967296 is 2^32: held in 32 bits it would
    // become 0, and the next file would be 1 instead of 4294967297. The long row of nines is
    // beyond 64 bits (about 1.8e19), so that name must not count as a number at all.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::uint64_t>> existing;
        std::string expected;
        const char* firstLine;
    } const cases[] = {
        {"no numbered files", {}, "veltrana_app_api.1.log", "Log file rotated (previous file reached 256MB)"},
        {"highest below limit is taken up",
         {{"veltrana_app_api.1.log", 3000}, {"veltrana_app_api.2.log", 10}},
         "veltrana_app_api.2.log",
         "Log file reused (previous file reached 256MB)"},
        {"highest over limit gives the next number",
         {{"veltrana_app_api.1.log", 3000}, {"veltrana_app_api.2.log", 3000}},
         "veltrana_app_api.3.log",
         "Log file rotated"},
        {"lower files below the limit are left alone",
         {{"veltrana_app_api.1.log", 10}, {"veltrana_app_api.3.log", 3000}},
         "veltrana_app_api.4.log",
         "Log file rotated"},
        {"only exact numbered names count",
         {{"veltrana_app_api.abc.log", 10},
          {"veltrana_app_api.7x.log", 10},
          {"veltrana_app_api.9.log.gz", 10},
          {"veltrana_app_api..log", 10},
          {"veltrana_app_api.-4.log", 10},
          {"veltrana_app_api.99999999999999999999999.log", 10},
          {"other.5.log", 10}},
         "veltrana_app_api.1.log",
         "Log file rotated"},
        {"numbers beyond 32 bits", {{"veltrana_app_api.4294967296.log", 3000}}, "veltrana_app_api.4294967297.log",
         "Log file rotated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbered files left by the case before would raise the highest number found and change
        // the expected name.
        fs::remove_all(folder());
        writeFile(base(), bytes(kLimit + 5));
        for (const auto& [name, size] : c.existing) {
            writeFile(file(name), bytes(size));
        }
        // 2 is the descriptor of standard error. The capture starts before the constructor runs,
        // since the start-up notices come from there.
        CapturedStream err(2);
        {
            FileLogger logger(base(), kLimit);
            // Asked before anything is logged, so the choice was made by the constructor and not
            // by a later size check.
            EXPECT_EQ(logger.currentFilePath(), file(c.expected));
            logger.logInfo("after rotation");
        }
        const std::string messages = err.finish();
        // 1005 is kLimit + 5, the size the base file was given above.
        EXPECT_NE(messages.find("Existing log file size at startup: 1005 bytes (limit: 1000 bytes)"),
                  std::string::npos);
        EXPECT_NE(messages.find("Rotating log file at startup due to file size"), std::string::npos);
        // Equality of the whole content means that not even a start, end or rotation line went
        // into the full file.
        EXPECT_EQ(readFile(base()), bytes(kLimit + 5)) << "base file changed";
        const std::string text = readFile(file(c.expected));
        EXPECT_NE(text.find(c.firstLine), std::string::npos);
        // The start line belongs to a start in the base file; a start that moves on writes the
        // rotation or reuse line instead.
        EXPECT_EQ(text.find("Logging started"), std::string::npos);
        EXPECT_NE(text.find("after rotation"), std::string::npos);
        for (const auto& [name, size] : c.existing) {
            // A file that is taken up grows: in the reuse case file 2 starts at 10 bytes and
            // receives the new lines. The others must keep their size.
            if (name != c.expected) {
                EXPECT_EQ(fs::file_size(file(name)), size) << name;
            }
        }
    }
}

TEST_F(FileLoggerTest, UnparsableNumberIsReported) {
    // Numbered names are looked at only when the base file is full, so it is filled exactly to the
    // limit.
    writeFile(base(), bytes(kLimit));
    writeFile(file("veltrana_app_api.abc.log"), "a");
    CapturedStream err(2);
    { FileLogger logger(base(), kLimit); }
    // The odd name is passed over with a notice, and the constructor still succeeds.
    EXPECT_NE(err.finish().find("    Error parsing file number: "), std::string::npos);
}

// File 1 is full, so 2 is the next number, but a link holds that place and 3 must be used. Link 7
// points to 8 bytes, well below the limit: followed as a file it would be reused, and counted as a
// number it would lead to 8.
TEST_F(FileLoggerTest, LinksAreNeverAppendedTo) {
    const std::string outside = home.path() + "/outside.txt";
    writeFile(outside, "precious");
    writeFile(base(), bytes(kLimit + 1));
    writeFile(file("veltrana_app_api.1.log"), bytes(kLimit + 1));
    // A link in the next number's place, and one to a small file.
    fs::create_symlink(outside, file("veltrana_app_api.2.log"));
    fs::create_symlink(outside, file("veltrana_app_api.7.log"));
    CapturedStream err(2);
    {
        FileLogger logger(base(), kLimit);
        logger.logInfo("line");
        EXPECT_EQ(logger.currentFilePath(), file("veltrana_app_api.3.log"));
    }
    err.finish();
    EXPECT_EQ(readFile(outside), "precious");
}

TEST_F(FileLoggerTest, SizeIsCheckedEvery5000Lines) {
    CapturedStream err(2);
    FileLogger logger(base(), kLimit);
    // Stops at 4999 lines. At 12 bytes or more each they take the base file far past 1000 bytes,
    // which shows that size alone does not cause rotation between checks. The logger's own start
    // line is not counted, or the check would already come in this loop.
    for (int line = 1; line < 5000; ++line) {
        logger.logInfo("line");
    }
    std::string messages = err.finish();
    EXPECT_EQ(messages.find("Checking log file size"), std::string::npos);
    EXPECT_EQ(logger.currentFilePath(), base()) << "rotated before the check";

    // A second capture isolates the notices of the one call that completes the 5000.
    CapturedStream err2(2);
    logger.logInfo("line 5000");
    messages = err2.finish();
    EXPECT_NE(messages.find("Checking log file size after 5000 entries"), std::string::npos);
    EXPECT_NE(messages.find("exceeds limit (1000 bytes). Rotating."), std::string::npos);
    EXPECT_EQ(logger.currentFilePath(), file("veltrana_app_api.1.log"));
    logger.logInfo("in the new file");
    EXPECT_NE(readFile(file("veltrana_app_api.1.log")).find("in the new file"), std::string::npos);
    EXPECT_EQ(readFile(base()).find("in the new file"), std::string::npos);
}

TEST_F(FileLoggerTest, BelowTheLimitTheCheckKeepsTheFile) {
    CapturedStream err(2);
    // 2^40 bytes (1 TiB), which 5000 short lines cannot reach, so the check runs and finds room.
    FileLogger logger(base(), std::uint64_t{1} << 40);
    for (int line = 0; line < 5000; ++line) {
        logger.logDebug("filtered at INFO");  // not written, not counted
        logger.logInfo("x");
    }
    const std::string messages = err.finish();
    EXPECT_NE(messages.find("Current log file size: "), std::string::npos);
    EXPECT_EQ(messages.find("Rotating"), std::string::npos);
    EXPECT_EQ(logger.currentFilePath(), base());
}

TEST_F(FileLoggerTest, UnopenableFileFailsConstruction) {
    // Writing a file beneath the log file's path turns that path into a folder, which cannot be
    // opened for appending whatever rights the test runs with.
    writeFile(folder() + "/veltrana_app_api.log/inside", "a folder in the file's place");
    CapturedStream err(2);
    EXPECT_THROW(FileLogger(base(), kLimit), std::runtime_error);
    EXPECT_NE(err.finish().find("FileLogger initialization error: Failed to open log file: "), std::string::npos);
}

TEST_F(FileLoggerTest, LinesOfManyThreadsStayWhole) {
    {
        // With this limit and 4 * 500 = 2000 lines, fewer than the 5000 that lead to a check,
        // everything stays in the base file.
        FileLogger logger(base(), std::uint64_t{1} << 40);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // `t` is copied because the loop goes on changing it while the thread runs; the logger
            // is shared by reference and must outlive the threads.
            threads.emplace_back([&logger, t] {
                for (int i = 0; i < 500; ++i) {
                    logger.logInfo("thread " + std::to_string(t) + " line " + std::to_string(i));
                }
            });
        }
        // Joined before the block ends: destroying a running std::thread ends the program, and the
        // logger must not go while a thread still logs.
        for (auto& thread : threads) {
            thread.join();
        }
    }
    std::istringstream text(readFile(base()));
    std::string line;
    int count = 0;
    while (std::getline(text, line)) {
        if (line.find("[INFO] thread ") != std::string::npos) {
            ++count;
            // A whole line starts with its year; 19 covers a clock still near 1970. Two lines run
            // together would be read as one and leave the count below 2000.
            EXPECT_TRUE(line.rfind("20", 0) == 0 || line.rfind("19", 0) == 0) << line;
        }
    }
    EXPECT_EQ(count, 2000);
}

}  // namespace
}  // namespace quenza
