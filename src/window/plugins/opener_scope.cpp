/*
 * Matches a URL or path against the opener group's scope; both public functions share one check
 * and differ only in the key they read.
 */
#include "src/window/plugins/opener_scope.hpp"

#include "src/window/glob.hpp"
#include "src/window/plugins/arguments.hpp"

namespace quenza::window::plugins {

namespace {

bool scopeAllows(const GroupScope& scope, const char* key, const std::string& target) {
    const auto matches = [&](const std::vector<nlohmann::json>& list) {
        for (const nlohmann::json& object : list) {
            // Objects without this key are passed over, so a url pattern never admits a path.
            const nlohmann::json& pattern = member(object, key);
            if (pattern.is_string() && globMatch(pattern.get<std::string>(), target, false)) return true;
        }
        return false;
    };
    // A deny match beats any allow match, and an empty allow list refuses everything.
    return matches(scope.allow) && !matches(scope.deny);
}

}  // namespace

bool openerAllows(const GroupScope& scope, const std::string& url) { return scopeAllows(scope, "url", url); }

bool openerAllowsPath(const GroupScope& scope, const std::string& path) { return scopeAllows(scope, "path", path); }

}  // namespace quenza::window::plugins
