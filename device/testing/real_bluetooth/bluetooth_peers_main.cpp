// Serves the simulated headsets of QUENZA_SIM_CONFIG (default: one KR28, one
// Tolvar, one Pexa) as real Bluetooth peers inside the test machine: each
// headset on a controller of its own (RFCOMM sockets and its SPP record), a
// KR28's Bluetooth Low Energy side (GATT application and advertisement) on a
// further controller, or on the same one for a dual-mode KR28. A controller's address cannot be chosen, so the headsets
// take their controllers' addresses; the address map and the configuration
// rewritten with them are written for the harness and the tests. A control
// socket (peers_control.hpp) lets a test read a headset's frame count, drop
// its links and make it forget its pairings. With --layout it prints, for
// the machine to make them, the controllers the headsets need
// (controller_layout.hpp) as shell assignments, and touches none.
//
//   bluetooth_peers --map FILE --config-out FILE --control SOCKET
//   bluetooth_peers --layout
#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/testing/bluez_kr28_peripheral.hpp"
#include "device/testing/real_bluetooth/controller_layout.hpp"
#include "device/testing/real_bluetooth/kernel_headset_endpoints.hpp"
#include "device/testing/real_bluetooth/peer_pairing.hpp"
#include "device/testing/real_bluetooth/peers_control.hpp"
#include "device/testing/socket_headsets.hpp"

namespace {

using namespace quenza;
namespace peers_control = testing::peers_control;

struct Options {
    std::string mapFile;
    std::string configOut;
    std::string controlSocket;
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--map") {
            options.mapFile = value;
        } else if (name == "--config-out") {
            options.configOut = value;
        } else if (name == "--control") {
            options.controlSocket = value;
        } else {
            throw std::runtime_error("unknown option " + name);
        }
    }
    if (options.mapFile.empty() || options.configOut.empty() || options.controlSocket.empty()) {
        throw std::runtime_error("--map, --config-out and --control are required");
    }
    return options;
}

std::string controllerAddress(int adapterId) {
    bdaddr_t address{};
    if (hci_devba(adapterId, &address) < 0) {
        throw std::runtime_error("no controller hci" + std::to_string(adapterId) + ": " + std::strerror(errno));
    }
    char text[18] = {};
    ba2str(&address, text);
    return text;
}

// The configuration as given (every member kept, replay and faults among
// them), or the built-in set, with each headset's address replaced.
nlohmann::json configDocument() {
    const char* path = std::getenv("QUENZA_SIM_CONFIG");
    if (path != nullptr && *path != '\0') {
        std::ifstream file(path);
        return nlohmann::json::parse(file);
    }
    nlohmann::json document = {{"devices", nlohmann::json::array()}};
    for (const auto& device : sim::defaultConfig().devices) {
        document["devices"].push_back(
            {{"address", device.address}, {"name", device.name}, {"model", sim::modelName(device.model)},
             {"systemConnected", device.systemConnected}});
    }
    return document;
}

void writeFile(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    std::ofstream(partial) << text;
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

int listenControl(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || listen(fd, 4) < 0) {
        throw std::runtime_error("cannot listen on " + path);
    }
    return fd;
}

// What "forget <address>" and "pairable <address>" act on: the headsets'
// listening sockets and their controllers ("hci3").
struct PairingControl {
    testing::HeadsetEndpoints& endpoints;
    std::map<std::string, std::string> controllers;
};

// "forget": the headset forgets its pairings, refuses new ones, and asks
// every new link to authenticate; "pairable": it takes a new pairing again.
std::string controlPairing(const std::string& verb, const std::string& address, PairingControl& pairing) {
    const auto controller = pairing.controllers.find(address);
    if (controller == pairing.controllers.end()) {
        return "error unknown headset\n";
    }
    if (verb == peers_control::FORGET) {
        const bool done = testing::forgetPairings(controller->second) &&
                          testing::requireAuthentication(pairing.endpoints, address);
        return done ? std::string(peers_control::OK) + "\n" : "error bluetoothd refused\n";
    }
    return testing::allowPairing(controller->second) ? std::string(peers_control::OK) + "\n"
                                                     : "error bluetoothd refused\n";
}

// One request per connection (peers_control.hpp); the answer is one line.
void serveControl(int listening, testing::SocketHeadsets& headsets, PairingControl& pairing) {
    while (true) {
        const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        char buffer[256] = {};
        const ssize_t got = read(fd, buffer, sizeof buffer - 1);
        std::istringstream request(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0));
        std::string verb;
        std::string address;
        request >> verb >> address;
        std::string answer = "error unknown command\n";
        if (verb == peers_control::FRAMES) {
            answer = std::to_string(headsets.framesSent(address)) + "\n";
        } else if (verb == peers_control::CONNECTIONS) {
            answer = std::to_string(headsets.connections(address)) + "\n";
        } else if (verb == peers_control::DROP) {
            headsets.resetLinks(address);
            answer = std::string(peers_control::OK) + "\n";
        } else if (verb == peers_control::FORGET || verb == peers_control::PAIRABLE) {
            answer = controlPairing(verb, address, pairing);
        }
        [[maybe_unused]] const auto sent = write(fd, answer.data(), answer.size());
        close(fd);
    }
}

int run(const Options& options) {
    nlohmann::json document = configDocument();
    const sim::Config configured = sim::parseConfig(document.dump());

    const testing::ControllerLayout layout = testing::controllerLayout(configured, document);
    nlohmann::json map = nlohmann::json::array();
    for (std::size_t i = 0; i < configured.devices.size(); ++i) {
        const int adapter = layout.headsets[i].adapter;
        const std::string address = controllerAddress(adapter);
        map.push_back({{"configured", configured.devices[i].address}, {"address", address},
                       {"name", configured.devices[i].name}, {"model", sim::modelName(configured.devices[i].model)},
                       {"adapter", testing::adapterName(adapter)}});
        document["devices"][i]["address"] = address;
    }
    for (std::size_t i = 0; i < configured.devices.size(); ++i) {
        const int leAdapter = layout.headsets[i].leAdapter;
        if (leAdapter >= 0) {
            map[i]["le_adapter"] = testing::adapterName(leAdapter);
            map[i]["le_address"] = controllerAddress(leAdapter);
        }
    }
    const sim::Config served = sim::parseConfig(document.dump());

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto endpoints = testing::kernelEndpoints();
    PairingControl pairing{*endpoints, {}};
    for (const auto& headset : map) {
        pairing.controllers[headset["address"]] = headset["adapter"];
    }
    testing::SocketHeadsets headsets(served, std::move(endpoints));
    std::vector<std::unique_ptr<testing::BluezKr28Peripheral>> peripherals;
    for (std::size_t i = 0; i < served.devices.size(); ++i) {
        if (layout.headsets[i].leAdapter >= 0) {
            peripherals.push_back(std::make_unique<testing::BluezKr28Peripheral>(
                served.devices[i], layout.headsets[i].leAdapter, testing::BluezKr28Peripheral::Handles::ChosenByBluez));
        }
    }
    const int control = listenControl(options.controlSocket);
    std::thread controlThread([control, &headsets, &pairing] { serveControl(control, headsets, pairing); });

    writeFile(options.configOut, document.dump(2) + "\n");
    writeFile(options.mapFile, map.dump(2) + "\n");
    std::cout << "bluetooth_peers: serving " << served.devices.size() << " headsets" << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    shutdown(control, SHUT_RDWR);
    close(control);
    controlThread.join();
    return 0;
}

// The machine's controllers, for guest_init.sh to source.
int printLayout() {
    const nlohmann::json document = configDocument();
    const testing::ControllerLayout layout = testing::controllerLayout(sim::parseConfig(document.dump()), document);
    std::cout << "CONTROLLERS=" << layout.controllers << "\nHOST_ADAPTER=" << testing::hostAdapter() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 2 && std::string(argv[1]) == "--layout") {
            return printLayout();
        }
        return run(parseOptions(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << "bluetooth_peers: " << error.what() << std::endl;
        return 1;
    }
}
