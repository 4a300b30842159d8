#pragma once

// Which of the test machine's emulated controllers (btvirt's hci0, hci1, ...)
// serves what: the first never answers its reset and is left aside, the
// second is the host adapter, then one per headset, then one more per KR28
// for its Low Energy side (none for a dual-mode one, whose own controller
// serves both). The machine makes as many as the layout counts.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "device/bluetooth/platform/sim/sim_config.hpp"

namespace quenza::testing {

constexpr int HOST_ADAPTER_INDEX = 1;
constexpr int FIRST_HEADSET_ADAPTER_INDEX = 2;

// A controller's name ("hci3").
std::string adapterName(int index);
inline std::string hostAdapter() { return adapterName(HOST_ADAPTER_INDEX); }

struct HeadsetControllers {
    int adapter = -1;
    // The controller of its Low Energy side; -1 for a headset without one.
    int leAdapter = -1;
};

struct ControllerLayout {
    // In the order of the configuration's devices.
    std::vector<HeadsetControllers> headsets;
    int controllers = 0;
};

// "dualMode": true in a device of the configuration asks for one controller
// serving both the serial port and the GATT service, as a dual-mode headset
// does.
ControllerLayout controllerLayout(const sim::Config& configured, const nlohmann::json& document);

}  // namespace quenza::testing
