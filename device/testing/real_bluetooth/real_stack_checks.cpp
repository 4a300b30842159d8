/*
 * Looks at the machine's Bluetooth state from outside the code under test, by running command-line
 * tools and reading their output through a pipe. linksListed() filters it down to links, while
 * blueZShows() joins the raw text of three commands, errors included, for a person to read.
 */
#include "device/testing/real_bluetooth/real_stack_checks.hpp"

#include <algorithm>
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
        // The trailing space is part of the match; the heading hcitool prints first has neither
        // word and is skipped.
        if (text.find("ACL ") != std::string::npos || text.find("LE ") != std::string::npos) {
            links.push_back(text);
        }
    }
    pclose(pipe);
    return links;
}

bool anyLinkUp() { return !linksListed("").empty(); }

namespace {

std::string outputOf(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "(" + command + " could not be run)";
    }
    char line[256];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    pclose(pipe);
    return output;
}

}  // namespace

std::string blueZShows(const std::string& address) {
    std::string objectName = "dev_" + address;
    std::replace(objectName.begin(), objectName.end(), ':', '_');
    // The quote opened for grep is left open on purpose: each use below closes it, with $' to
    // match the device object alone or with the service pattern to match its GATT services. The
    // timeout keeps an unresponsive bus from blocking the test.
    const std::string objects = "timeout 5 busctl --system tree --list org.bluez | grep '/" + objectName;
    return outputOf("timeout 5 bluetoothctl info " + address) +
           outputOf("for device in $(" + objects + "$'); do echo \"$device ServicesResolved $(timeout 5 busctl "
                    "--system get-property org.bluez $device org.bluez.Device1 ServicesResolved)\"; done") +
           outputOf(objects + "/service[0-9a-f]*$'");
}

}  // namespace quenza::testing
