/*
 * Builds the fixed table that permission identifiers are resolved against. Core groups come from a
 * table of command names, from which one permission per command and a default set per group are
 * generated; the other groups are written out by hand. A set holds only names of members, while a
 * permission holds the commands or scope entries themselves, so a set means nothing until its
 * members are looked up in the same catalogue. The result is built on the first request and then
 * shared read-only.
 */
#include "src/window/permissions.hpp"

#include <algorithm>

namespace quenza::window {
namespace {

using Commands = std::vector<std::string>;

// A name in notInDefault must be spelled exactly as in commands, since the two are compared as
// strings; one that matches nothing there has no effect.
struct CoreGroup {
    const char* name;
    Commands commands;
    Commands notInDefault;
};

// The core groups and their commands. Every command has an "allow-<name>"
// permission; the default set holds all of them but those in notInDefault.
const std::vector<CoreGroup>& coreGroups() {
    static const std::vector<CoreGroup> groups{
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"},
         {}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
          "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
          "set_text", "text"},
         {}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
         {}},
        {"resources", {"close"}, {}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {}},
        {"webview",
         {"create_webview", "get_all_webviews", "internal_toggle_devtools", "webview_close", "webview_position",
          "webview_size"},
         {"create_webview", "webview_close"}},
        {"window",
         {"available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
          "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
          "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
          "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
          "primary_monitor", "scale_factor", "set_fullscreen", "set_position", "set_size", "set_title", "theme",
          "title"},
         {"close", "set_fullscreen", "set_position", "set_size", "set_title"}},
    };
    return groups;
}

// Turns "set_as_app_menu" into "allow-set-as-app-menu". Only the identifier gets hyphens: the
// command stored in the permission keeps its underscores, because calls are looked up by that
// spelling.
std::string permissionName(const std::string& command) {
    std::string name = "allow-" + command;
    for (char& c : name) {
        if (c == '_') c = '-';
    }
    return name;
}

nlohmann::json pathScope(const char* path) { return {{"path", path}}; }

// Sets and permissions may be added in any order, as members are looked up by name only when a set
// is expanded. A member without a colon belongs to the group of its set: "write-all" in
// "fs:allow-appdata-write" means "fs:write-all".
PermissionCatalogue buildCatalogue() {
    PermissionCatalogue catalogue;
    auto& sets = catalogue.sets;
    auto& permissions = catalogue.permissions;

    std::vector<std::string> coreDefaults;
    for (const CoreGroup& group : coreGroups()) {
        const std::string prefix = std::string("core:") + group.name + ":";
        std::vector<std::string> members;
        for (const std::string& command : group.commands) {
            permissions[prefix + permissionName(command)].allow = {command};
            // A command held back from the default still has its permission from the line above.
            // For webview, "create_webview" and "webview_close" are held back, so four of its six
            // commands become members.
            if (std::find(group.notInDefault.begin(), group.notInDefault.end(), command) == group.notInDefault.end()) {
                members.push_back(permissionName(command));
            }
        }
        sets[prefix + "default"] = members;
        // The full identifier is needed here. A bare "default" inside "core:default" would be read
        // as "core:default" itself and recurse until the depth limit throws.
        coreDefaults.push_back(prefix + "default");
    }
    sets["core:default"] = coreDefaults;

    for (const char* command : {"open", "save", "message", "ask", "confirm"}) {
        permissions[std::string("dialog:") + permissionName(command)].allow = {command};
    }

    const Commands writeAll{"mkdir", "create", "copy_file", "remove", "rename",
                            "truncate", "ftruncate", "write", "write_file", "write_text_file"};
    // One permission for ten commands, with no paths of its own; the write sets below pair it with
    // a scope.
    permissions["fs:write-all"].allow = writeAll;
    permissions["fs:create-app-specific-dirs"].allow = {"mkdir"};
    permissions["fs:read-app-specific-dirs-recursive"].allow = {
        "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "exists"};
    for (const char* command : {"stat", "lstat", "fstat", "read", "open", "seek", "watch", "unwatch"}) {
        permissions[std::string("fs:") + permissionName(command)].allow = {command};
    }
    // Permissions with a scope and no commands: resolving them adds path entries to the fs group
    // instead of granting a call. The folder itself is listed beside the pattern for what lies in
    // it.
    permissions["fs:scope-appdata"].scopeAllow = {pathScope("$APPDATA"), pathScope("$APPDATA/*")};
    permissions["fs:scope-appdata-recursive"].scopeAllow = {pathScope("$APPDATA"), pathScope("$APPDATA/**")};
    permissions["fs:scope-desktop"].scopeAllow = {pathScope("$DESKTOP"), pathScope("$DESKTOP/*")};
    permissions["fs:scope-desktop-recursive"].scopeAllow = {pathScope("$DESKTOP"), pathScope("$DESKTOP/**")};
    // Grants commands but adds no scope entries; those come from the scope permissions.
    sets["fs:default"] = {"create-app-specific-dirs", "read-app-specific-dirs-recursive"};
    sets["fs:allow-appdata-write"] = {"write-all", "scope-appdata"};
    sets["fs:allow-appdata-write-recursive"] = {"write-all", "scope-appdata-recursive"};
    sets["fs:allow-desktop-write"] = {"write-all", "scope-desktop"};
    sets["fs:allow-desktop-write-recursive"] = {"write-all", "scope-desktop-recursive"};

    permissions["opener:allow-open-url"].allow = {"open_url"};
    permissions["opener:allow-open-path"].allow = {"open_path"};
    permissions["opener:allow-reveal-item-in-dir"].allow = {"reveal_item_in_dir"};
    // The first pass creates the permission and the later ones append, so it ends with four URL
    // entries and no commands, which makes it a scope for the opener group.
    for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        permissions["opener:allow-default-urls"].scopeAllow.push_back({{"url", url}});
    }
    // "allow-open-path" is not a member, so a list that wants it has to name it.
    sets["opener:default"] = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};

    permissions["process:allow-exit"].allow = {"exit"};
    permissions["process:allow-restart"].allow = {"restart"};
    sets["process:default"] = {"allow-exit", "allow-restart"};

    permissions["updater:allow-check"].allow = {"check"};
    permissions["updater:allow-download"].allow = {"download"};
    permissions["updater:allow-install"].allow = {"install"};
    permissions["updater:allow-download-and-install"].allow = {"download_and_install"};
    sets["updater:default"] = {"allow-check", "allow-download", "allow-install", "allow-download-and-install"};
    return catalogue;
}

}  // namespace

// The reference stays valid until the program ends, and C++ runs the initialisation once even if
// several threads arrive together.
const PermissionCatalogue& shellPermissionCatalogue() {
    static const PermissionCatalogue catalogue = buildCatalogue();
    return catalogue;
}

}  // namespace quenza::window
