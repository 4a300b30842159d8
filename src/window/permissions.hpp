#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/application_config.hpp"

namespace quenza::window {

// What one permission of the shell's catalogue allows or denies.
struct PermissionDefinition {
    std::vector<std::string> allow;  // command names of the permission's group
    std::vector<std::string> deny;
    std::vector<nlohmann::json> scopeAllow;  // scope objects, for the whole group
    std::vector<nlohmann::json> scopeDeny;
};

// The permissions and sets that the shell's groups publish. Identifiers are
// "<group>:<name>"; a set member without a group belongs to the set's group.
struct PermissionCatalogue {
    std::map<std::string, std::vector<std::string>> sets;
    std::map<std::string, PermissionDefinition> permissions;
};

const PermissionCatalogue& shellPermissionCatalogue();

struct GrantEntry {
    std::vector<std::string> windows;  // glob patterns over window labels
    std::vector<std::string> webviews;
    bool localOnly = true;
    std::optional<std::string> scope;
};

struct GroupScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// The resolved command permissions: built once before the window opens,
// read-only afterwards, so any thread may check calls.
class PermissionAuthority {
public:
    // Throws std::invalid_argument for an identifier the catalogue lacks.
    static PermissionAuthority resolve(const std::vector<config::PermissionList>& lists,
                                       const PermissionCatalogue& catalogue);

    // Nothing when the call may run, else the refusal text. Names that are not
    // "plugin:" keys are the application's own and pass here.
    std::optional<std::string> checkCall(std::string_view key, std::string_view windowLabel, bool local) const;

    const std::map<std::string, std::vector<GrantEntry>>& grants() const { return grants_; }
    const std::map<std::string, std::vector<GrantEntry>>& denials() const { return denials_; }
    // The scope of a plug-in group ("fs", "opener"); empty when it has none.
    GroupScope scope(std::string_view group) const;
    bool ownCommandsHavePermissions() const { return false; }

private:
    std::map<std::string, std::vector<GrantEntry>> grants_;
    std::map<std::string, std::vector<GrantEntry>> denials_;
    std::map<std::string, GroupScope, std::less<>> scopes_;
};

// "plugin:<group>|<command>" for a permission group ("core:window" -> "window").
std::string commandKey(std::string_view group, std::string_view command);

}  // namespace quenza::window
