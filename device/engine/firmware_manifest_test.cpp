/*
 * Runs latestFirmwareVersion over a table of manifest texts, mainly around the 64-character limit,
 * where one character more must turn a version into an exception.
 */
#include "device/engine/firmware_manifest.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quenza {
namespace {

TEST(FirmwareManifest, TheVersionIsAtMostAVersionsWorthOfText) {
    // The table keeps a pointer into this string through c_str(), so it must outlive the table and
    // stay unchanged. The cases that append an 8 make it 65 characters long.
    const std::string longest(FIRMWARE_VERSION_MAX_LENGTH, '7');
    struct Case {
        const char* what;
        std::string manifest;
        const char* version;  // nullptr: no version
    } const cases[] = {
        {"plain", R"({"name":"kr28","version": "2.1.0","size":1})", "2.1.0"},
        {"first of two", R"({"version": "2.1.0","old":{"version": "1.0"}})", "2.1.0"},
        {"no blank after the colon", R"({"version":"2.1.0"})", nullptr},
        {"empty text", "", nullptr},
        {"to the end of a short text", R"({"version": "2.1)", "2.1"},
        {"64 characters", R"({"version": ")" + longest + R"("})", longest.c_str()},
        {"65 characters", R"({"version": ")" + longest + R"(8"})", nullptr},
        {"65 characters to the end", R"({"version": ")" + longest + "8", nullptr},
        {"4 MB", R"({"version": "3.)" + std::string(4 << 20, '9') + R"("})", nullptr},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, as all rows share the same two checks.
        SCOPED_TRACE(c.what);
        if (c.version == nullptr) {
            EXPECT_THROW(latestFirmwareVersion(c.manifest), std::out_of_range);
        } else {
            EXPECT_EQ(latestFirmwareVersion(c.manifest), c.version);
        }
    }
}

}  // namespace
}  // namespace quenza
