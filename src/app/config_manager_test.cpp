/*
 * Checks the settings store from both of its sides: what the page's commands answer, and the exact
 * bytes left in the settings file. The fixture ties a temporary home, the application state and a
 * command harness together; a test calls `start` first, which initialises the store, and then
 * sends commands by name. Several tests make a write fail and compare memory with disk, since the
 * two may differ until the next successful save. The last test uses a bare manager, without
 * commands.
 */
#include "src/app/config_manager.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "src/app/testing/fake_library.hpp"
#include "src/app/testing/headless_app.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::app {
namespace {

namespace fs = std::filesystem;

// Reads byte for byte. A file that cannot be opened gives an empty string, so a comparison fails
// instead of throwing.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The settings commands through the page's dispatch, over an initialised store.
class SettingsTest : public ::testing::Test {
protected:
    // With content, the file exists before `initialize` runs, so the store loads it; without, the
    // folder is left missing and the store has to create both. The unnamed stream closes at the
    // end of its statement, so the text is on disk before it is read.
    void start(const std::optional<std::string>& fileContent = std::nullopt) {
        if (fileContent) {
            fs::create_directories(home_.appData());
            std::ofstream(file(), std::ios::binary) << *fileContent;
        }
        state_.library = &testing::fakeLibrary();
        state_.app = harness_.app;
        // The manager does no locking itself, so the caller holds the store's mutex; it is
        // released when `start` returns, before the first command.
        std::lock_guard lock(state_.settings->mutex);
        state_.settings->manager.initialize(harness_.app);
    }
    std::string file() const { return home_.appData() + "/user_config.json"; }
    // For commands that must succeed. A refusal is recorded as a test failure and gives a
    // placeholder string, so error text is never parsed as JSON. Tests that expect a refusal use
    // `harness_.call` directly.
    nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        const auto answer = harness_.call(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
        return answer.ok ? nlohmann::json::parse(answer.text) : nlohmann::json("<failed>");
    }

    // Declaration order matters: the home is set up before the state and the harness, and the
    // harness, which is built on `state_`, is destroyed before it.
    quenza::testing::TempHome home_{"app-settings", quenza::testing::TempHome::Runtime::Own};
    AppState state_;
    testing::Harness harness_{state_};
};

TEST_F(SettingsTest, FirstStartCreatesTheFolderWithAnEmptyObject) {
    ASSERT_FALSE(fs::exists(home_.appData()));
    start();
    EXPECT_EQ(readFile(file()), "{}");
}

TEST_F(SettingsTest, FileHoldsTheSortedPrettyDocumentWithoutAFinalLineBreak) {
    start();
    // "b" is set before "a" to show that the file follows key order, not the order of the calls.
    call("set_config", {{"key", "b"}, {"value", 1}});
    call("set_config", {{"key", "a"}, {"value", true}});
    EXPECT_EQ(readFile(file()), "{\n  \"a\": true,\n  \"b\": 1\n}");
    EXPECT_EQ(call("get_all_config").dump(), R"({"a":true,"b":1})");

    // A braced list whose items are all pairs starting with a string becomes an object; "list" has
    // other items and stays an array. Its text holds a control character, a quote and a backslash,
    // which must each come out escaped.
    call("set_config", {{"key", "b"}, {"value", {{"z", nullptr}, {"list", {1.5, "t\u0001\"\\", nlohmann::json::array()}}, {"e", nlohmann::json::object()}}}});
    EXPECT_EQ(readFile(file()),
              "{\n  \"a\": true,\n  \"b\": {\n    \"e\": {},\n    \"list\": [\n      1.5,\n      \"t\\u0001\\\"\\\\\",\n"
              "      []\n    ],\n    \"z\": null\n  }\n}");
    // `get` answers null for a stored null and for an absent key alike, so only the member count
    // below tells them apart.
    call("set_config", {{"key", "a"}, {"value", nullptr}});
    EXPECT_EQ(call("get_config", {{"key", "a"}}), nullptr);
    EXPECT_EQ(call("get_all_config").size(), 2u) << "null is a stored value, and one member per key";
    EXPECT_EQ(call("get_config", {{"key", "b"}})["list"][0], 1.5);
    EXPECT_EQ(call("get_config", {{"key", "absent"}}), nullptr);
}

TEST_F(SettingsTest, RemoveAndClearRewriteOnlyWhenSomethingChanges) {
    start();
    call("set_config", {{"key", "a"}, {"value", "x"}});
    const auto before = fs::last_write_time(file());
    // Saving replaces the file by a rename, which gives the name a new inode. That reveals a
    // rewrite even when the clock is too coarse to change the modification time.
    const auto inode = [this] {
        struct stat info {};
        stat(file().c_str(), &info);
        return info.st_ino;
    };
    const auto inodeBefore = inode();
    EXPECT_EQ(call("remove_config", {{"key", "absent"}}), false);
    EXPECT_EQ(fs::last_write_time(file()), before);
    EXPECT_EQ(inode(), inodeBefore) << "an absent key leaves the file alone";
    EXPECT_EQ(call("remove_config", {{"key", "a"}}), true);
    EXPECT_EQ(readFile(file()), "{}");
    call("set_config", {{"key", "a"}, {"value", 1}});
    call("clear_config");
    EXPECT_EQ(readFile(file()), "{}");
}

TEST_F(SettingsTest, DocumentsThatAreNoObjectHoldNoKeys) {
    // Each text is valid JSON, so it is loaded as it stands and not treated as damage. Every round
    // has its own state, and the file is truncated because the round before left {"k": 2} in it.
    for (const char* content : {"null", "[1,2]", "7", "\"text\""}) {
        SCOPED_TRACE(content);
        AppState state;
        state.library = &testing::fakeLibrary();
        testing::Harness harness(state);
        fs::create_directories(home_.appData());
        std::ofstream(file(), std::ios::trunc) << content;
        state.settings->manager.initialize(harness.app);
        const auto answer = [&](const std::string& command, const nlohmann::json& args) {
            return nlohmann::json::parse(harness.call(command, args).text);
        };
        // The key "0" would be an index into [1,2] if lists were looked into; the store answers
        // null for anything but an object.
        EXPECT_EQ(answer("get_config", {{"key", "0"}}), nullptr);
        EXPECT_EQ(answer("remove_config", {{"key", "0"}}), false);
        EXPECT_EQ(answer("get_all_config", nlohmann::json::object()), nlohmann::json::parse(content));
        EXPECT_EQ(answer("set_config", {{"key", "k"}, {"value", 2}}), nullptr);
        EXPECT_EQ(readFile(file()), "{\n  \"k\": 2\n}");
    }
}

TEST_F(SettingsTest, LoadedDocumentWinsWithTheLastOfTwiceNamedKeys) {
    // The parser lets the later "b" overwrite the earlier one, so 2 is read. Blanks around the
    // document are accepted.
    start("  {\"b\": 1, \"a\": {\"x\": 1}, \"b\": 2}\n");
    EXPECT_EQ(call("get_config", {{"key", "b"}}), 2);
    EXPECT_EQ(call("get_config", {{"key", "a"}}), nlohmann::json({{"x", 1}}));
}

// Writes bigger than `bytes` fail for every user, root included, as on a
// full disk; the limit is lifted again when the object goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // The signal's default action would end the test process, so it is ignored before the
        // limit is lowered.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
        rlimit limit = saved_;
        // Only the soft limit changes; the hard limit stays, so a process without privileges can
        // raise the soft one again afterwards.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the saved limit when it goes, while the original is still meant to hold
    // it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST_F(SettingsTest, FailedWriteKeepsTheChangeInMemoryAndTheOldFile) {
    start();
    call("set_config", {{"key", "a"}, {"value", 1}});
    {
        // The temporary file is made, then its write fails part way.
        FileSizeLimit limit(4);
        // The new document takes 12 bytes with its line breaks and indent, so a limit of 4 stops
        // it part way.
        const auto refused = harness_.call("set_config", {{"key", "a"}, {"value", 2}});
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.text, "Failed to write config file: File too large");
    }
    // `set` changes the document before it saves and does not roll back: memory holds 2 while the
    // file still holds 1.
    EXPECT_EQ(call("get_config", {{"key", "a"}}), 2);
    EXPECT_EQ(readFile(file()), "{\n  \"a\": 1\n}");
    for (const auto& entry : fs::directory_iterator(home_.appData())) {
        EXPECT_EQ(entry.path().filename(), "user_config.json") << "no temporary file is left behind";
    }
    call("set_config", {{"key", "b"}, {"value", 3}});
    EXPECT_EQ(readFile(file()), "{\n  \"a\": 2,\n  \"b\": 3\n}") << "the next change writes the whole document";
}

TEST_F(SettingsTest, AFileOrFolderMadeReadOnlyRefusesTheWriteAndKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes through permissions";
    start();
    call("set_config", {{"key", "a"}, {"value", 1}});
    // The folder stays writable, so a rename could still replace the file; it is the `access`
    // check in `save` that refuses.
    fs::permissions(file(), fs::perms::owner_read);
    const auto refused = harness_.call("set_config", {{"key", "a"}, {"value", 2}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Failed to write config file: Permission denied");
    EXPECT_EQ(call("get_config", {{"key", "a"}}), 2);
    EXPECT_EQ(readFile(file()), "{\n  \"a\": 1\n}");

    // A folder that refuses the temporary file: the old file stays whole.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    // The file is writable again and passes the `access` check, so this failure comes from the
    // folder, where no new entry can be made.
    fs::permissions(home_.appData(), fs::perms::owner_read | fs::perms::owner_exec);
    const auto noFolder = harness_.call("clear_config");
    // Restored before the checks, because entries can only be removed from a folder that is
    // writable.
    fs::permissions(home_.appData(), fs::perms::owner_all);
    EXPECT_TRUE(noFolder.text.starts_with("Failed to write config file: ")) << noFolder.text;
    EXPECT_EQ(readFile(file()), "{\n  \"a\": 1\n}");
    for (const auto& entry : fs::directory_iterator(home_.appData())) {
        EXPECT_EQ(entry.path().filename(), "user_config.json") << "no temporary file is left behind";
    }
}

TEST_F(SettingsTest, AWriteThatCannotReplaceTheFileFailsWithTheSystemsReason) {
    start();
    call("set_config", {{"key", "a"}, {"value", 1}});
    // A folder where the file belongs cannot be replaced by the new file.
    fs::remove(file());
    // The folder passes the `access` check, so the error comes from the replacing step itself.
    fs::create_directories(file() + "/occupied");
    const auto refused = harness_.call("set_config", {{"key", "a"}, {"value", 2}});
    EXPECT_EQ(refused.text, "Failed to write config file: Is a directory");
    EXPECT_EQ(call("get_config", {{"key", "a"}}), 2) << "the change stays in memory";
    EXPECT_TRUE(fs::is_directory(file() + "/occupied"));
    fs::remove_all(file());
    // The key is still in memory from the refused `set`, so the removal finds it and saves, which
    // creates the file anew.
    call("remove_config", {{"key", "a"}});
    EXPECT_EQ(readFile(file()), "{}") << "the next change writes the whole document";
}

TEST(ConfigManager, SaveBeforeInitialisingAndInitialisingWithoutAHome) {
    ConfigManager store;
    try {
        // `path_` has no value until `initialize` gets past the folder checks, and `save` throws
        // without it.
        store.save();
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Config manager not initialized");
    }
    quenza::testing::TempHome home("app-settings-nohome", quenza::testing::TempHome::Runtime::Own);
    unsetenv("HOME");
    auto app = std::make_shared<testing::HeadlessApp>();
    try {
        // An empty data folder is refused before `path_` is set, so the same store can be
        // initialised again below.
        store.initialize(app);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Failed to get app data directory: ")) << error.what();
    }
    setenv("HOME", home.path().c_str(), 1);
    // A path that runs through a plain file counts as not existing, so `initialize` goes on to
    // create the folder, and that fails.
    std::ofstream(home.path() + "/.local") << "a file where the folder belongs";
    try {
        store.initialize(app);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Failed to create app data directory: ")) << error.what();
    }
}

}  // namespace
}  // namespace quenza::app
