#pragma once

#include <string>

#include "src/window/permissions.hpp"

namespace quenza::window::plugins {

// Whether the opener group's scope ({"url": glob} objects) lets the page open `url`.
bool openerAllows(const GroupScope& scope, const std::string& url);

}  // namespace quenza::window::plugins
