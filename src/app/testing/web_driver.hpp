#pragma once

#include "src/app/testing/loopback_port.hpp"
#include "src/window/testing/web_driver.hpp"

// A WebKitWebDriver that starts the application with --automation and drives
// its already loaded window; it and the application end with the object.
namespace quenza::app::testing {

using window::testing::WebDriver;

}  // namespace quenza::app::testing
