/*
 * Numbers the controllers in two passes, so that the headsets' own controllers come first and the
 * extra Low Energy ones follow. For a KR28 without dualMode and a Tolvar, the headsets get 2 and
 * 3, the KR28's Low Energy side gets 4, and controllers becomes 5.
 */
#include "device/testing/real_bluetooth/controller_layout.hpp"

namespace quenza::testing {

std::string adapterName(int index) { return "hci" + std::to_string(index); }

ControllerLayout controllerLayout(const sim::Config& configured, const nlohmann::json& document) {
    ControllerLayout layout;
    int next = FIRST_HEADSET_ADAPTER_INDEX;
    for (std::size_t i = 0; i < configured.devices.size(); ++i) {
        layout.headsets.push_back({next++, -1});
    }
    for (std::size_t i = 0; i < configured.devices.size(); ++i) {
        if (configured.devices[i].model != sim::Model::KR28) {
            continue;
        }
        // Devices are matched by position, so the document must be the one the configuration was
        // parsed from.
        const bool servesBothSides = document["devices"][i].value("dualMode", false);
        layout.headsets[i].leAdapter = servesBothSides ? layout.headsets[i].adapter : next++;
    }
    layout.controllers = next;
    return layout;
}

}  // namespace quenza::testing
