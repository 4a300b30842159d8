#pragma once

#include <chrono>
#include <functional>

namespace quenza::testing {

// Waits (up to 10 s) until the predicate holds, asking it every millisecond;
// false when the limit passed first.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quenza::testing
