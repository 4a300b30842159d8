#pragma once

#include <string>

namespace quenza {

// Canonical upper-case form of an address read case-insensitively, with ':'
// or '-' between six two-digit octets; empty when it is not such an address.
std::string canonicalAddress(const std::string& address);

}  // namespace quenza
