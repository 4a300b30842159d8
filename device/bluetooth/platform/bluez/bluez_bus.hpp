#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/bluetooth/platform/bluez/bluez_objects.hpp"

struct sd_bus;
struct sd_bus_message;

namespace quenza::bluez {

// One change BlueZ reported, after the view took it in.
struct BluezSignal {
    enum class Kind { Reading, Added, Removed, Changed, Lost };
    Kind kind = Kind::Reading;
    std::string path;
    std::string interface;
    std::vector<std::string> properties;  // the names that changed or came with the object
    std::optional<Bytes> value;           // a characteristic's new Value (never kept in the view)
};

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
    // Told of every change on the bus thread, with `mutex_` held and the view
    // already updated: it copies what it needs and never calls the bus back.
    using Observer = std::function<void(const BluezSignal&, const BluezView&)>;
    // The answer of a call: empty on success, else BlueZ's error text. On the bus thread.
    using Reply = std::function<void(const std::string& error)>;
    // Appends a call's arguments; a negative errno when it cannot.
    using Arguments = std::function<int(sd_bus_message*)>;

    explicit BluezBus(Observer observer = {});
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
    // Calls a method of org.bluez asynchronously; `reply` gets its answer.
    void call(const std::string& path, const char* interface, const char* method, Arguments arguments, Reply reply);

private:
    void run();
    void wake();
    void requestObjects();

    friend struct BusCallbacks;
    void tell(const BluezSignal& signal);  // with `mutex_` held

    const Observer observer_;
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
