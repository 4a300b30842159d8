#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/bluetooth/platform/bluez/bluez_objects.hpp"

struct sd_bus;

namespace quenza::bluez {

// BlueZ on the system bus (sd-bus, DBUS_SYSTEM_BUS_ADDRESS honoured), seen
// from a thread of its own: it reads the managed objects once org.bluez
// answers and keeps them current from BlueZ's signals (objects added and
// removed, properties changed, the service coming and going).
// Threads: any thread reads the view and posts work; only the bus thread
// touches the sd-bus connection. `mutex_` guards the view, the posted work
// and the stop flag.
class BluezBus {
public:
    using Work = std::function<void(sd_bus*)>;

    BluezBus();
    // Stops and joins the bus thread.
    ~BluezBus();
    BluezBus(const BluezBus&) = delete;
    BluezBus& operator=(const BluezBus&) = delete;

    // The view as it stands; waits (up to the deadline) for the first reading.
    BluezView view();
    // Runs the work on the bus thread (where it may start asynchronous calls).
    void post(Work work);
    // Powers the adapter at this object path on, asynchronously.
    void powerOn(const std::string& adapterPath);
    void startDiscovery(const std::string& adapterPath);
    void stopDiscovery(const std::string& adapterPath);

private:
    void run();
    void wake();
    void requestObjects();

    friend struct BusCallbacks;
    sd_bus* bus_ = nullptr;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::condition_variable firstReading_;
    bool read_ = false;
    bool stopping_ = false;
    BluezView view_;
    std::vector<Work> work_;
    std::thread thread_;
};

// Whether org.bluez answers on the system bus with at least one adapter; the
// reason in words either way. Makes its own short-lived connection.
bool bluezHasAdapter(std::string& reason);

}  // namespace quenza::bluez
