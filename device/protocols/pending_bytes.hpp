/*
 * Compares the front of a byte queue with a prefix, one element at a time because a deque is not
 * contiguous; a queue shorter than the prefix never matches.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <span>

namespace quenza {

// Whether the listener's pending bytes begin with `prefix`.
inline bool beginsWith(const std::deque<std::uint8_t>& pending, std::span<const std::uint8_t> prefix) {
    if (pending.size() < prefix.size()) {
        return false;
    }
    std::size_t i = 0;
    for (const std::uint8_t byte : prefix) {
        if (pending[i++] != byte) {
            return false;
        }
    }
    return true;
}

inline bool beginsWith(const std::deque<std::uint8_t>& pending, std::initializer_list<std::uint8_t> prefix) {
    // The span borrows the list's array, which outlives this call.
    return beginsWith(pending, std::span<const std::uint8_t>(prefix.begin(), prefix.size()));
}

}  // namespace quenza
