/*
 * Polls a condition against a steady-clock deadline; it is asked before the time is checked, so
 * even a zero limit asks once.
 */
#include "device/testing/wait_until.hpp"

#include <thread>

namespace quenza::testing {

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace quenza::testing
