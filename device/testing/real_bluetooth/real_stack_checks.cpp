#include "device/testing/real_bluetooth/real_stack_checks.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "device/testing/recording_callbacks.hpp"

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

std::size_t packetsOfType(const std::string& type) {
    std::size_t count = 0;
    for (const auto& call : RecordedCallbacks::instance().callsNamed("device_data")) {
        for (const auto& packet : nlohmann::json::parse(call.text)) {
            count += packet.value("packetType", "") == type ? 1 : 0;
        }
    }
    return count;
}

}  // namespace quenza::testing
