#pragma once

#include "src/window/testing/loopback_port.hpp"

namespace quenza::app::testing {

using window::testing::freeLoopbackPort;

}  // namespace quenza::app::testing
