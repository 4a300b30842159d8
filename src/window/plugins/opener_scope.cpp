#include "src/window/plugins/opener_scope.hpp"

#include "src/window/glob.hpp"
#include "src/window/plugins/arguments.hpp"

namespace quenza::window::plugins {

bool openerAllows(const GroupScope& scope, const std::string& url) {
    const auto matches = [&](const std::vector<nlohmann::json>& list) {
        for (const nlohmann::json& object : list) {
            const nlohmann::json& pattern = member(object, "url");
            if (pattern.is_string() && globMatch(pattern.get<std::string>(), url, false)) return true;
        }
        return false;
    };
    return matches(scope.allow) && !matches(scope.deny);
}

}  // namespace quenza::window::plugins
