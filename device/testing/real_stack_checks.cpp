/*
 * Runs hcitool and keeps the output lines that name an ACL or LE link. When the pipe cannot be
 * opened the list is empty, so anyLinkUp() then answers false, just as with no link.
 */
#include "device/testing/real_stack_checks.hpp"

#include <cstdio>

namespace quenza::testing {

std::vector<std::string> linksListed(const std::string& options) {
    std::vector<std::string> links;
    FILE* pipe = popen(("hcitool " + options + " con 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return links;
    }
    char line[256];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text = line;
        if (text.find("ACL ") != std::string::npos || text.find("LE ") != std::string::npos) {
            links.push_back(text);
        }
    }
    pclose(pipe);
    return links;
}

bool anyLinkUp() { return !linksListed("").empty(); }

}  // namespace quenza::testing
