#pragma once

// What the real-Bluetooth suite reads off the test machine.
#include <cstddef>
#include <string>
#include <vector>

namespace quenza::testing {

// The links `hcitool <options> con` lists, one line each
// ("\t< ACL <address> ..." or "\t> LE <address> ...").
std::vector<std::string> linksListed(const std::string& options);
// Whether any controller of the machine still has a link up.
bool anyLinkUp();

}  // namespace quenza::testing
