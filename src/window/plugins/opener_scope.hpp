#pragma once

#include <string>

#include "src/window/permissions.hpp"

namespace quenza::window::plugins {

// Whether the opener group's scope ({"url": glob} objects) lets the page open `url`.
bool openerAllows(const GroupScope& scope, const std::string& url);
// Whether the scope's {"path": glob} objects let the page reveal `path`; a
// path matches no URL pattern, so a scope of URLs only refuses every path.
bool openerAllowsPath(const GroupScope& scope, const std::string& path);

}  // namespace quenza::window::plugins
