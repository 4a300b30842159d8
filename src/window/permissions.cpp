/*
 * Turns the configured permission lists into lookup tables and answers from them whether a window
 * may call a command. Resolving expands identifiers through the catalogue, then files commands
 * under grants or denials and scope entries under their group. Mistakes in a list throw while
 * resolving, whereas a refused call is reported as returned text. Both stages depend on the key
 * format of commandKey, so a change to it must reach whoever builds the keys passed to checkCall.
 */
#include "src/window/permissions.hpp"

#include <stdexcept>

#include "src/window/glob.hpp"

namespace quenza::window {
namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// Splits at the last colon, because core groups contain one themselves:
// "core:window:allow-set-title" gives "core:window" and "allow-set-title". An identifier with no
// colon, or with nothing before or after the last one, throws.
std::pair<std::string, std::string> splitIdentifier(const std::string& identifier) {
    const auto colon = identifier.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == identifier.size()) {
        throw std::invalid_argument("invalid permission identifier: " + identifier);
    }
    return {identifier.substr(0, colon), identifier.substr(colon + 1)};
}

// Depth-first expansion in list order; a permission reached twice counts twice.
void expand(const std::string& identifier, const PermissionCatalogue& catalogue, int depth,
            std::vector<std::string>& out) {
    // Stops a set that contains itself, directly or through others. The listed identifier is at
    // depth 0, so depth 16 is the last one accepted.
    if (depth > 16) {
        throw std::invalid_argument("permission set nested too deeply: " + identifier);
    }
    const auto [group, name] = splitIdentifier(identifier);
    // Sets are looked up first, so an identifier that is both a set and a permission is taken as
    // the set.
    if (const auto set = catalogue.sets.find(identifier); set != catalogue.sets.end()) {
        for (const std::string& member : set->second) {
            expand(member.find(':') == std::string::npos ? group + ":" + member : member, catalogue, depth + 1, out);
        }
        return;
    }
    // Failing here means the later catalogue.permissions.at() in resolve finds what was collected.
    if (catalogue.permissions.count(identifier) == 0) {
        throw std::invalid_argument("unknown permission: " + identifier);
    }
    out.push_back(identifier);
}

// One matching pattern is enough, and an entry with no window patterns matches no window.
bool entryMatches(const GrantEntry& entry, std::string_view label, bool local) {
    if (entry.localOnly && !local) {
        return false;
    }
    for (const std::string& pattern : entry.windows) {
        if (globMatch(pattern, label, false)) {
            return true;
        }
    }
    return false;
}

// Null stands for a command that has no entries, which counts as no match.
bool anyMatches(const std::vector<GrantEntry>* entries, std::string_view label, bool local) {
    if (entries == nullptr) return false;
    for (const GrantEntry& entry : *entries) {
        if (entryMatches(entry, label, local)) return true;
    }
    return false;
}

// Core groups drop their "core:" prefix in command keys and scope names.
std::string pluginName(std::string_view group) {
    return std::string(group.starts_with("core:") ? group.substr(5) : group);
}

}  // namespace

// "core:window" with "set_title" gives "plugin:window|set_title"; the command part is copied
// unchanged.
std::string commandKey(std::string_view group, std::string_view command) {
    return std::string(PLUGIN_PREFIX) + pluginName(group) + "|" + std::string(command);
}

PermissionAuthority PermissionAuthority::resolve(const std::vector<config::PermissionList>& lists,
                                                 const PermissionCatalogue& catalogue) {
    PermissionAuthority authority;
    for (const config::PermissionList& list : lists) {
        std::vector<std::string> expanded;
        for (const std::string& identifier : list.permissions) {
            expand(identifier, catalogue, 0, expanded);
        }
        // Commands of this list share these windows and the local-only flag; each push_back below
        // stores its own copy.
        const GrantEntry entry{list.windows, {}, list.localOnly, std::nullopt};
        for (const std::string& identifier : expanded) {
            const PermissionDefinition& permission = catalogue.permissions.at(identifier);
            const std::string group = splitIdentifier(identifier).first;
            for (const std::string& command : permission.allow) {
                authority.grants_[commandKey(group, command)].push_back(entry);
            }
            for (const std::string& command : permission.deny) {
                authority.denials_[commandKey(group, command)].push_back(entry);
            }
            // A permission without commands is a scope. Its entries are appended to what earlier
            // lists gave the group, so repeats are kept.
            if (permission.allow.empty() && permission.deny.empty()) {
                GroupScope& scope = authority.scopes_[pluginName(group)];
                scope.allow.insert(scope.allow.end(), permission.scopeAllow.begin(), permission.scopeAllow.end());
                scope.deny.insert(scope.deny.end(), permission.scopeDeny.begin(), permission.scopeDeny.end());
            }
        }
    }
    return authority;
}

std::optional<std::string> PermissionAuthority::checkCall(std::string_view key, std::string_view windowLabel,
                                                          bool local) const {
    // An empty result means the call may go ahead, so keys without the prefix pass with no lookup.
    if (!key.starts_with(PLUGIN_PREFIX)) {
        return std::nullopt;
    }
    const std::string name(key);
    const auto refusal = "Command " + name + " not allowed by ACL";
    const auto denied = denials_.find(name);
    // Denials are checked before grants, so a matching denial wins whatever the order of the
    // lists.
    if (anyMatches(denied == denials_.end() ? nullptr : &denied->second, windowLabel, local)) {
        return refusal;
    }
    const auto granted = grants_.find(name);
    // A command with no grant for this window is refused, including one that no list mentions.
    if (!anyMatches(granted == grants_.end() ? nullptr : &granted->second, windowLabel, local)) {
        return refusal;
    }
    return std::nullopt;
}

// Takes the group without "core:", as the scopes are stored, and returns a copy; a group with no
// entries gives an empty scope.
GroupScope PermissionAuthority::scope(std::string_view group) const {
    const auto found = scopes_.find(group);
    return found == scopes_.end() ? GroupScope{} : found->second;
}

}  // namespace quenza::window
