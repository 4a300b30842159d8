/*
 * Checks how permission lists resolve into grants and how calls are then judged. Three of the four
 * tests resolve the application's real main-window list against the shell's own catalogue, so
 * their counts and paths change whenever either source does. The last test builds small lists of
 * its own to reach repeats, glob labels and unknown identifiers. Each test resolves its own
 * authority, so no state passes between them.
 */
#include "src/window/permissions.hpp"

#include <gtest/gtest.h>

namespace quenza::window {
namespace {

PermissionAuthority mainAuthority() {
    return PermissionAuthority::resolve({config::mainWindowPermissions()}, shellPermissionCatalogue());
}

// Counts distinct command keys, not grant entries: a key granted four times still adds one.
// Callers end the prefix with the bar, as in "plugin:app|", so a longer group name with the same
// beginning cannot match.
std::size_t keysWithPrefix(const PermissionAuthority& authority, const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& [key, entries] : authority.grants()) {
        if (key.starts_with(prefix)) ++count;
    }
    return count;
}

TEST(PermissionAuthority, MainListResolvesToTheGrantTable) {
    const PermissionAuthority authority = mainAuthority();
    std::size_t entries = 0;
    for (const auto& [key, grants] : authority.grants()) {
        entries += grants.size();
        for (const GrantEntry& grant : grants) {
            // Each entry carries the window patterns and the local flag of the list it came from.
            // Path and URL scopes are held per group, so the entry's own scope stays unset.
            EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << key;
            EXPECT_TRUE(grant.webviews.empty());
            EXPECT_TRUE(grant.localOnly);
            EXPECT_FALSE(grant.scope);
        }
    }
    EXPECT_EQ(authority.grants().size(), 114u);
    // More entries than keys, because a key gets one entry for each permission that grants it. The
    // surplus of 31 is all in fs: nine commands with 4 entries add 9 * 3 = 27, and mkdir with 5
    // adds 4. The other keys therefore have exactly one entry each.
    EXPECT_EQ(entries, 145u);
    EXPECT_TRUE(authority.denials().empty());
    EXPECT_FALSE(authority.ownCommandsHavePermissions());

    // These counts add up to the 114 keys above, so a key in a group that is not listed here would
    // break one of the two checks.
    const std::pair<const char*, std::size_t> groups[] = {
        {"app", 7},     {"event", 4}, {"image", 5}, {"menu", 22},  {"path", 8},    {"resources", 1}, {"tray", 11},
        {"webview", 4}, {"window", 27}, {"dialog", 1}, {"fs", 16}, {"opener", 2}, {"process", 2},   {"updater", 4},
    };
    for (const auto& [group, count] : groups) {
        EXPECT_EQ(keysWithPrefix(authority, std::string("plugin:") + group + "|"), count) << group;
    }
    for (const char* command : {"copy_file", "create", "ftruncate", "remove", "rename", "truncate", "write",
                                "write_file", "write_text_file"}) {
        EXPECT_EQ(authority.grants().at(std::string("plugin:fs|") + command).size(), 4u) << command;
    }
    EXPECT_EQ(authority.grants().at("plugin:fs|mkdir").size(), 5u);
    EXPECT_EQ(authority.grants().at("plugin:fs|read_text_file").size(), 1u);
}

// Scope objects of a group are strung together in order and without removing duplicates, which is
// why "$APPDATA" and "$DESKTOP" appear twice. A group without scope objects, such as window, gives
// empty lists instead of an error.
TEST(PermissionAuthority, GroupScopesKeepOrderAndRepeats) {
    const PermissionAuthority authority = mainAuthority();
    std::vector<std::string> paths;
    for (const nlohmann::json& object : authority.scope("fs").allow) paths.push_back(object.at("path"));
    EXPECT_EQ(paths, (std::vector<std::string>{"$APPDATA", "$APPDATA/*", "$APPDATA", "$APPDATA/**", "$DESKTOP",
                                               "$DESKTOP/*", "$DESKTOP", "$DESKTOP/**"}));
    std::vector<std::string> urls;
    for (const nlohmann::json& object : authority.scope("opener").allow) urls.push_back(object.at("url"));
    EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(authority.scope("fs").deny.empty());
    EXPECT_TRUE(authority.scope("opener").deny.empty());
    EXPECT_TRUE(authority.scope("window").allow.empty());
}

struct CallCase {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
};

// Labels must match as a whole, so "mainx" is refused although it begins with "main". A remote
// call fails even from the right window, because the main list grants to local pages only. The
// bare "plugin:" still counts as a plug-in key and is refused, not passed as an own command.
TEST(PermissionAuthority, ChecksCallsByKeyWindowAndOrigin) {
    const PermissionAuthority authority = mainAuthority();
    const CallCase cases[] = {
        {"get_devices", "main", true, true},
        {"connect_device", "main", true, true},
        {"connect_device", "second", false, true},  // own commands are not the ACL's business
        {"plugin:window|set_title", "main", true, false},
        {"plugin:window|title", "main", true, true},
        {"plugin:window|set_fullscreen", "main", true, true},
        {"plugin:window|close", "main", true, false},
        {"plugin:dialog|open", "main", true, true},
        {"plugin:dialog|save", "main", true, false},
        {"plugin:dialog|message", "main", true, false},
        {"plugin:dialog|confirm", "main", true, false},
        {"plugin:fs|read_text_file", "main", true, true},
        {"plugin:fs|stat", "main", true, false},
        {"plugin:fs|read", "main", true, false},
        {"plugin:fs|read_text_file", "second", true, false},
        {"plugin:fs|read_text_file", "mainx", true, false},
        {"plugin:fs|read_text_file", "main", false, false},
        {"plugin:event|listen", "main", false, false},
        {"plugin:nosuch|thing", "main", true, false},
        {"plugin:", "main", true, false},
        {"plugin:updater|download_and_install", "main", true, true},
        {"plugin:process|restart", "main", true, true},
    };
    for (const CallCase& c : cases) {
        const auto refusal = authority.checkCall(c.key, c.window, c.local);
        // checkCall returns the refusal text, so an empty optional means the call may run.
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.key << " from " << c.window << (c.local ? "" : " (remote)");
        if (refusal) {
            EXPECT_EQ(*refusal, std::string("Command ") + c.key + " not allowed by ACL");
        }
    }
}

TEST(PermissionAuthority, ExpansionCountsRepeatsAndRefusesUnknownIdentifiers) {
    // "process:default" already contains the exit permission, so naming it again gives exit two
    // entries while restart keeps one. The false flag opens the list to remote pages, so
    // "window-2" passes below with local set to false.
    const config::PermissionList twice{"t", {"w*"}, false, {"process:default", "process:allow-exit"}};
    const PermissionAuthority authority = PermissionAuthority::resolve({twice}, shellPermissionCatalogue());
    EXPECT_EQ(authority.grants().at("plugin:process|exit").size(), 2u);
    EXPECT_EQ(authority.grants().at("plugin:process|restart").size(), 1u);
    EXPECT_FALSE(authority.checkCall("plugin:process|exit", "window-2", false)) << "glob window pattern";
    EXPECT_TRUE(authority.checkCall("plugin:process|exit", "main", true));

    // In turn: an unknown name in a known group, no colon at all, an empty group, and an empty
    // name.
    for (const char* bad : {"fs:allow-everything", "nogroup", ":default", "fs:"}) {
        const config::PermissionList list{"bad", {"main"}, true, {bad}};
        EXPECT_THROW(PermissionAuthority::resolve({list}, shellPermissionCatalogue()), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace quenza::window
