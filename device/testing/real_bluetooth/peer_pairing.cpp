#include "device/testing/real_bluetooth/peer_pairing.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quenza::testing {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool setProperty(const std::string& controller, const std::string& name, const std::string& typeAndValue) {
    return run("busctl --system set-property org.bluez /org/bluez/" + controller + " org.bluez.Adapter1 " + name +
               " " + typeAndValue);
}

// The device objects bluetoothd holds under the controller.
std::vector<std::string> devicesOf(const std::string& controller) {
    const std::string prefix = "/org/bluez/" + controller + "/dev_";
    std::vector<std::string> devices;
    FILE* pipe = popen(("busctl --system tree --list org.bluez 2>/dev/null"), "r");
    if (pipe == nullptr) {
        return devices;
    }
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string path(line);
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) {
            path.pop_back();
        }
        if (path.rfind(prefix, 0) == 0 && path.find('/', prefix.size()) == std::string::npos) {
            devices.push_back(path);
        }
    }
    pclose(pipe);
    return devices;
}

}  // namespace

bool forgetPairings(const std::string& controller) {
    // Not bondable first, so that no link in between pairs it again.
    bool done = setProperty(controller, "Pairable", "b false");
    for (const auto& device : devicesOf(controller)) {
        done = run("busctl --system call org.bluez /org/bluez/" + controller + " org.bluez.Adapter1 RemoveDevice o " +
                   device) &&
               done;
    }
    // Without a paired device bluetoothd stops page scan: a headset that
    // forgot its pairings still takes connections.
    return setProperty(controller, "DiscoverableTimeout", "u 0") && setProperty(controller, "Discoverable", "b true") &&
           done;
}

bool allowPairing(const std::string& controller) { return setProperty(controller, "Pairable", "b true"); }

}  // namespace quenza::testing
