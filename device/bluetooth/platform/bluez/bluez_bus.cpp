/*
 * Keeps a current picture of BlueZ's D-Bus objects and sends it method calls, from one thread that
 * owns the sd-bus connection. That thread sets up the signal matches, asks for all objects, then
 * loops over posted work, bus messages and a poll. The callbacks fold what arrives into view_
 * under mutex_ and tell the observer while still holding it. Other threads hand work over through
 * post, which wakes the poll through an eventfd, and read copies through view. bluezHasAdapter is
 * separate, a blocking probe on its own connection.
 */
#include "device/bluetooth/platform/bluez/bluez_bus.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <variant>

#include "device/bluetooth/platform/bluez/bluez_message_readers.hpp"
#include "device/logging/log.hpp"

namespace quenza::bluez {
namespace {

constexpr const char* SERVICE = "org.bluez";
constexpr const char* OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
// The longest view() blocks its caller while the first reading is still on its way.
constexpr auto FIRST_READING_WAIT = std::chrono::seconds(3);
constexpr std::uint64_t PROBE_TIMEOUT_USEC = 2'000'000;

// Drops its message reference on every way out of a scope; unref accepts null, so an unfilled one
// is fine. Keep one owner per message, as a copy would drop the same reference twice.
struct MessageOwner {
    sd_bus_message* message = nullptr;
    ~MessageOwner() { sd_bus_message_unref(message); }
};

struct ErrorOwner {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~ErrorOwner() { sd_bus_error_free(&error); }
};

// sd_bus_get_timeout gives an absolute time in microseconds on CLOCK_MONOTONIC, so the time now
// has to come from the same clock.
std::uint64_t monotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// Answers calls whose success needs no handling. The userdata is a string literal naming the
// action, cast from const only to fit the callback's signature, and is neither changed nor freed.
int logFailedCall(sd_bus_message* m, void* what, sd_bus_error*) {
    if (sd_bus_message_is_method_error(m, nullptr) != 0) {
        const sd_bus_error* error = sd_bus_message_get_error(m);
        log::infoWhenInstalled(std::string("BlueZ: ") + static_cast<const char*>(what) +
                               " failed: " + (error->message != nullptr ? error->message : error->name));
    }
    return 0;
}

}  // namespace

// The sd-bus callbacks; they run on the bus thread.
struct BusCallbacks {
    // Builds the new view apart from view_ and swaps it in whole, so readers do not see a
    // half-read one. It replaces everything known before, which also suits a BlueZ that has come
    // back to the bus.
    static int managedObjects(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        BluezView fresh;
        fresh.busOpen = true;
        if (sd_bus_message_is_method_error(m, nullptr) != 0) {
            noteFailure(sd_bus_message_get_error(m), fresh);
        } else if (const int r = readManagedObjects(m, fresh); r < 0) {
            // Starts over with an empty view, because the failed read may already have added some
            // objects.
            fresh = BluezView{};
            fresh.busOpen = true;
            fresh.problem = std::string("BlueZ's objects could not be read: ") + std::strerror(-r);
        } else {
            fresh.serviceUp = true;
        }
        {
            std::lock_guard lock(self->mutex_);
            self->view_ = std::move(fresh);
            // Set after a failure as well, so that view() returns the problem at once instead of
            // waiting out its time.
            self->read_ = true;
            self->tell({BluezSignal::Kind::Reading, "/", "", {}, std::nullopt});
        }
        self->firstReading_.notify_all();
        return 0;
    }

    static int interfacesAdded(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        const char* path = nullptr;
        if (sd_bus_message_read(m, "o", &path) < 0) {
            return 0;
        }
        std::lock_guard lock(self->mutex_);
        // Before the first successful reading there is no view to add to; the reply to
        // GetManagedObjects will bring the objects instead.
        if (self->view_.serviceUp) {
            std::vector<BluezSignal> added;
            readInterfaces(m, path, self->view_, &added);
            for (const auto& signal : added) {
                self->tell(signal);
            }
        }
        return 0;
    }

    static int interfacesRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        const char* path = nullptr;
        char** interfaces = nullptr;
        if (sd_bus_message_read(m, "o", &path) < 0 || sd_bus_message_read_strv(m, &interfaces) < 0) {
            return 0;
        }
        const std::string object = path;
        std::lock_guard lock(self->mutex_);
        for (char** interface = interfaces; interface != nullptr && *interface != nullptr; ++interface) {
            const std::string name = *interface;
            // sd_bus_message_read_strv hands over both the array and its strings, so each string
            // is freed here, before the continue below can skip the rest, and the array after the
            // loop.
            std::free(*interface);
            if (name == ADAPTER_INTERFACE) {
                self->view_.adapters.erase(object);
            } else if (name != DEVICE_INTERFACE && name != GATT_SERVICE_INTERFACE &&
                       name != GATT_CHARACTERISTIC_INTERFACE) {
                continue;
            }
            // Losing an adapter, device, service or characteristic also takes what lies below its
            // path out of the view. The observer is told afterwards and so sees the view without
            // it.
            removeBelow(object, self->view_);
            self->tell({BluezSignal::Kind::Removed, object, name, {}, std::nullopt});
        }
        std::free(interfaces);
        return 0;
    }

    static int propertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        const char* interface = nullptr;
        const char* path = sd_bus_message_get_path(m);
        Properties changed;
        if (path == nullptr || sd_bus_message_read(m, "s", &interface) < 0 || readProperties(m, changed) < 0) {
            return 0;
        }
        std::vector<std::string> invalidated;
        char** names = nullptr;
        if (sd_bus_message_read_strv(m, &names) >= 0 && names != nullptr) {
            for (char** name = names; *name != nullptr; ++name) {
                invalidated.emplace_back(*name);
                std::free(*name);
            }
            std::free(names);
        }
        // The path and interface point into the message; the signal takes what it needs from them
        // before the callback returns.
        BluezSignal signal{BluezSignal::Kind::Changed, path, interface, namesOf(changed), std::nullopt};
        if (signal.interface == GATT_CHARACTERISTIC_INTERFACE) {
            // Notified values are handed on, never kept: each one counts, not only the last.
            if (const auto found = changed.find("Value");
                found != changed.end() && std::holds_alternative<Bytes>(found->second)) {
                signal.value = std::get<Bytes>(found->second);
            }
        }
        std::lock_guard lock(self->mutex_);
        const bool kept = updateView(signal.interface, path, changed, self->view_, false);
        const bool dropped = !invalidated.empty() && dropInvalidated(signal.interface, path, invalidated, self->view_);
        // A change that neither alters the view nor carries a notified value is not passed on. A
        // value is passed on even when it equals the one before, since each notification counts.
        if (kept || dropped || signal.value) {
            self->tell(signal);
        }
        return 0;
    }

    static int nameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        // The match on NameOwnerChanged covers every name on the bus, so all but org.bluez are
        // turned away here.
        if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || std::strcmp(name, SERVICE) != 0) {
            return 0;
        }
        // A new owner means BlueZ has started or restarted, and its objects must be read again. An
        // empty one means it has gone: the old objects are dropped, but the connection stays open
        // to notice its return.
        if (after != nullptr && *after != '\0') {
            self->requestObjects();
            return 0;
        }
        std::lock_guard lock(self->mutex_);
        self->view_ = BluezView{};
        self->view_.busOpen = true;
        self->view_.problem = "BlueZ (org.bluez) has left the system bus";
        self->tell({BluezSignal::Kind::Lost, "/", "", {}, std::nullopt});
        return 0;
    }
};

BluezBus::BluezBus(Observer observer) : observer_(std::move(observer)) {
    // Made before the thread starts, because run() polls it. Being non-blocking, it cannot hold up
    // a caller of wake().
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

BluezBus::~BluezBus() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    // The descriptor is closed only after the join, as the thread may be polling it until then.
    thread_.join();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

// Called with mutex_ held, so the observer sees the view exactly as the signal left it. It must be
// quick and take the view from its argument, not from view().
void BluezBus::tell(const BluezSignal& signal) {
    if (observer_) {
        observer_(signal, view_);
    }
}

namespace {

int answered(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto& reply = *static_cast<BluezBus::Reply*>(userdata);
    std::string error;
    if (sd_bus_message_is_method_error(m, nullptr) != 0) {
        const sd_bus_error* failure = sd_bus_message_get_error(m);
        // Takes the error's message, then its name, then a fixed text, so a failure never looks
        // like the empty string that means success.
        error = failure->message != nullptr && *failure->message != '\0' ? failure->message
                : failure->name != nullptr                               ? failure->name
                                                                         : "no answer";
    }
    if (reply) {
        reply(error);
    }
    return 0;
}

void forgetReply(void* userdata) { delete static_cast<BluezBus::Reply*>(userdata); }

}  // namespace

// The arguments are written and the reply is called on the bus thread. The path is copied, but
// interface and method are kept as bare pointers and must live until the work has run, as string
// literals do.
void BluezBus::call(const std::string& path, const char* interface, const char* method, Arguments arguments,
                    Reply reply) {
    post([path, interface, method, arguments = std::move(arguments), reply = std::move(reply)](sd_bus* bus) {
        MessageOwner call;
        int r = sd_bus_message_new_method_call(bus, &call.message, SERVICE, path.c_str(), interface, method);
        if (r >= 0 && arguments) {
            r = arguments(call.message);
        }
        // A copy of the reply on the heap, for answered() to find through its userdata. Until the
        // slot takes it over below, the unique_ptr frees it if sending fails.
        auto pending = std::make_unique<Reply>(reply);
        sd_bus_slot* slot = nullptr;
        if (r >= 0) {
            r = sd_bus_call_async(bus, &slot, call.message, answered, pending.get(), 0);
        }
        if (r < 0) {
            if (reply) {
                reply(std::string("the call could not be sent: ") + std::strerror(-r));
            }
            return;
        }
        // The bus keeps the slot until the answer came or the bus went, then frees the reply.
        sd_bus_slot_set_destroy_callback(slot, forgetReply);
        pending.release();
        // A floating slot is kept alive by the bus. This has to come before the unref, because
        // dropping the last reference to an ordinary slot would cancel the call.
        sd_bus_slot_set_floating(slot, 1);
        sd_bus_slot_unref(slot);
    });
}

void BluezBus::wake() {
    const std::uint64_t one = 1;
    // The poll needs only to see the counter above zero, so several wakes before the thread runs
    // count as one.
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

// Waits for the first reading, successful or not, and later calls return a copy without waiting.
// The bus thread must not call this before that reading, as it would be waiting for itself.
BluezView BluezBus::view() {
    std::unique_lock lock(mutex_);
    if (!firstReading_.wait_for(lock, FIRST_READING_WAIT, [this] { return read_; })) {
        BluezView none;
        none.problem = "BlueZ did not answer on the system bus in time";
        return none;
    }
    return view_;
}

void BluezBus::post(Work work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake();
}

// Returns before BlueZ has answered. A failure is only logged; success shows later as a change of
// the Powered property.
void BluezBus::powerOn(const std::string& adapterPath) {
    post([adapterPath](sd_bus* bus) {
        sd_bus_call_method_async(bus, nullptr, SERVICE, adapterPath.c_str(), PROPERTIES, "Set", logFailedCall,
                                 const_cast<char*>("powering the adapter on"), "ssv", ADAPTER_INTERFACE, "Powered", "b",
                                 1);
    });
}

void BluezBus::startDiscovery(const std::string& adapterPath) {
    post([adapterPath](sd_bus* bus) {
        sd_bus_call_method_async(bus, nullptr, SERVICE, adapterPath.c_str(), ADAPTER_INTERFACE, "StartDiscovery",
                                 logFailedCall, const_cast<char*>("starting discovery"), "");
    });
}

// BlueZ counts discoveries per bus client, so this ends the one started over the same connection
// and leaves other programs' discoveries running.
void BluezBus::stopDiscovery(const std::string& adapterPath) {
    post([adapterPath](sd_bus* bus) {
        sd_bus_call_method_async(bus, nullptr, SERVICE, adapterPath.c_str(), ADAPTER_INTERFACE, "StopDiscovery",
                                 logFailedCall, const_cast<char*>("stopping discovery"), "");
    });
}

// Runs on the bus thread only, since it uses bus_ directly. If the request cannot even be sent no
// answer will come, so read_ is set here to release those waiting in view().
void BluezBus::requestObjects() {
    const int r = sd_bus_call_method_async(bus_, nullptr, SERVICE, "/", OBJECT_MANAGER, "GetManagedObjects",
                                           BusCallbacks::managedObjects, this, "");
    if (r < 0) {
        std::lock_guard lock(mutex_);
        view_.serviceUp = false;
        view_.problem = std::string("BlueZ's objects could not be asked for: ") + std::strerror(-r);
        read_ = true;
        firstReading_.notify_all();
    }
}

void BluezBus::run() {
    int r = sd_bus_open_system(&bus_);
    if (r >= 0) {
        // The matches go in before the first reading, so no change between the
        // two is missed.
        r = sd_bus_match_signal(bus_, nullptr, SERVICE, nullptr, OBJECT_MANAGER, "InterfacesAdded",
                                BusCallbacks::interfacesAdded, this);
    }
    if (r >= 0) {
        r = sd_bus_match_signal(bus_, nullptr, SERVICE, nullptr, OBJECT_MANAGER, "InterfacesRemoved",
                                BusCallbacks::interfacesRemoved, this);
    }
    if (r >= 0) {
        r = sd_bus_match_signal(bus_, nullptr, SERVICE, nullptr, PROPERTIES, "PropertiesChanged",
                                BusCallbacks::propertiesChanged, this);
    }
    if (r >= 0) {
        r = sd_bus_match_signal(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameOwnerChanged", BusCallbacks::nameOwnerChanged, this);
    }
    // The thread goes on after a failed setup, so that view() can report the problem and the
    // destructor has a loop to stop.
    if (r < 0) {
        std::lock_guard lock(mutex_);
        view_ = BluezView{};
        view_.problem = std::string("The system bus cannot be reached: ") + std::strerror(-r);
        read_ = true;
        firstReading_.notify_all();
    } else {
        requestObjects();
    }
    while (true) {
        std::vector<Work> work;
        bool stopping = false;
        {
            // The stop flag and the work are taken under one lock, so work posted before the stop
            // is still run in this round. Running it after the unlock lets an item call post()
            // itself.
            std::lock_guard lock(mutex_);
            stopping = stopping_;
            work.swap(work_);
        }
        if (bus_ != nullptr && r >= 0) {
            for (auto& item : work) {
                item(bus_);
            }
            // What was asked for before the stop (a detach's Disconnect among
            // them) goes out with the flush at the close; no answer is awaited.
            if (stopping) {
                break;
            }
            // Handles messages until sd-bus has nothing left to do, because data it has already
            // read into its own buffer would not wake the poll. A negative r ends the use of the
            // bus for good, and from then on the loop waits only for the stop.
            while ((r = sd_bus_process(bus_, nullptr)) > 0) {
            }
            if (r < 0) {
                std::lock_guard lock(mutex_);
                view_ = BluezView{};
                view_.problem = std::string("The system bus connection was lost: ") + std::strerror(-r);
                read_ = true;
                firstReading_.notify_all();
                tell({BluezSignal::Kind::Lost, "/", "", {}, std::nullopt});
            }
        }
        if (stopping) {
            break;
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        if (bus_ != nullptr && r >= 0) {
            fds[1].fd = sd_bus_get_fd(bus_);
            fds[1].events = static_cast<short>(sd_bus_get_events(bus_));
            std::uint64_t until = 0;
            if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
                const std::uint64_t now = monotonicUsec();
                // Rounded up to whole milliseconds: 1500 microseconds left give (1500 + 999) /
                // 1000 = 2. Rounded down, the poll would end too early and the loop would spin
                // until the time came.
                timeout = until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
            }
        }
        poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            // Reading sets the eventfd back to zero; otherwise the next poll would return at once.
            [[maybe_unused]] const auto got = read(wakeFd_, &count, sizeof count);
        }
    }
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
}

// Blocks the caller for the answer, up to two seconds for the call itself. The reason is filled in
// on success too, for example "org.bluez answers with 1 adapter".
bool bluezHasAdapter(std::string& reason) {
    sd_bus* raw = nullptr;
    int r = sd_bus_open_system(&raw);
    // Takes the connection over before r is checked, so every return below closes it. After a
    // failed open the pointer is null and the deleter does not run.
    std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> bus(raw, sd_bus_flush_close_unref);
    if (r < 0) {
        reason = std::string("the system bus cannot be reached (") + std::strerror(-r) + ")";
        return false;
    }
    MessageOwner call;
    MessageOwner reply;
    ErrorOwner error;
    r = sd_bus_message_new_method_call(bus.get(), &call.message, SERVICE, "/", OBJECT_MANAGER, "GetManagedObjects");
    if (r >= 0) {
        r = sd_bus_call(bus.get(), call.message, PROBE_TIMEOUT_USEC, &error.error, &reply.message);
    }
    BluezView view;
    if (r < 0) {
        reason = "org.bluez does not answer on the system bus (" +
                 std::string(error.error.message != nullptr ? error.error.message : std::strerror(-r)) + ")";
        return false;
    }
    if ((r = readManagedObjects(reply.message, view)) < 0) {
        reason = std::string("org.bluez's objects could not be read (") + std::strerror(-r) + ")";
        return false;
    }
    if (view.adapters.empty()) {
        reason = "org.bluez answers but has no adapter";
        return false;
    }
    reason = "org.bluez answers with " + std::to_string(view.adapters.size()) +
             (view.adapters.size() == 1 ? " adapter" : " adapters");
    return true;
}

}  // namespace quenza::bluez
