/*
 * Brings the accepted spellings of a Bluetooth address to one form, so that addresses can be
 * compared as plain strings.
 */
#include "device/bluetooth/platform/bluetooth_address.hpp"

#include <cctype>

namespace quenza {
namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper >= 'A' && upper <= 'F' ? upper - 'A' + 10 : -1;
}

}  // namespace

std::string canonicalAddress(const std::string& address) {
    if (address.size() != 17) {
        return {};
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string canonical;
    for (std::size_t octet = 0; octet < 6; ++octet) {
        const std::size_t at = octet * 3;
        const int high = hexDigit(address[at]);
        const int low = hexDigit(address[at + 1]);
        if (high < 0 || low < 0) {
            return {};
        }
        // Each separator is checked by itself, so "20-cd:39-00:00-01" also passes and becomes
        // "20:CD:39:00:00:01". The last octet has none after it.
        if (octet < 5 && address[at + 2] != ':' && address[at + 2] != '-') {
            return {};
        }
        canonical.push_back(digits[high]);
        canonical.push_back(digits[low]);
        if (octet < 5) {
            canonical.push_back(':');
        }
    }
    return canonical;
}

}  // namespace quenza
