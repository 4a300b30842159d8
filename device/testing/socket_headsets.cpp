/*
 * Serves simulated headsets over listening sockets, turning socket events into headset calls and
 * headset output into socket writes. The poll thread accepts and reads, then posts each event to
 * the serial queue, where the headsets run; their answers come back through send(). A connection
 * is known by its handle, and the table from handle to descriptor is shared under the mutex.
 * Closing goes the same way: the poll thread notices the end and removes the entry, and the queue
 * closes the descriptor.
 */
#include "device/testing/socket_headsets.hpp"

#include <bluetooth/bluetooth.h>
#include <bluetooth/sdp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "device/bluetooth/platform/bluez/rfcomm_sockets.hpp"
#include "device/testing/sdp_records.hpp"

namespace quenza::testing {
namespace {

constexpr std::size_t READ_CHUNK = 4096;

int listenOnPath(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, which leaves room for the terminating zero that the zeroed
    // address supplies.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    path.copy(address.sun_path, path.size());
    // A socket file left from an earlier run would make bind fail with "address in use".
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || listen(fd, 8) < 0) {
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
    }
    return fd;
}

// A KR28 is served on two channels, commands and data; other models use their one serial channel.
std::vector<std::uint8_t> channelsOf(const sim::DeviceConfig& device) {
    if (device.model == sim::Model::KR28) {
        return {device.commandChannel, sim::KR28_DATA_CHANNEL};
    }
    return {device.serialChannel};
}

class UnixEndpoints final : public HeadsetEndpoints {
public:
    explicit UnixEndpoints(std::string folder) : folder_(std::move(folder)) {}
    int listen(const sim::DeviceConfig& headset, std::uint8_t channelId) override {
        return listenOnPath(stem(headset) + "-" + std::to_string(channelId) + ".sock");
    }
    void publish(const sim::DeviceConfig& headset, const std::vector<std::uint8_t>& record) override {
        std::ofstream(stem(headset) + ".sdp", std::ios::binary)
            .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }

private:
    // Sockets and record file of a headset share this stem, so both are found from its address
    // alone.
    std::string stem(const sim::DeviceConfig& headset) const {
        return folder_ + "/" + bluez::socketFileStem(headset.address);
    }
    const std::string folder_;
};

}  // namespace

std::unique_ptr<HeadsetEndpoints> unixEndpoints(const std::string& folder) {
    return std::make_unique<UnixEndpoints>(folder);
}

SocketHeadsets::SocketHeadsets(const sim::Config& config, std::string folder)
    : SocketHeadsets(config, unixEndpoints(folder)) {
    // The poll thread is already running by now, so it must not read folder_.
    folder_ = std::move(folder);
}

SocketHeadsets::SocketHeadsets(const sim::Config& config, std::unique_ptr<HeadsetEndpoints> endpoints)
    : endpoints_(std::move(endpoints)) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (const auto& device : config.devices) {
        // The headset gets this object as its link: what it sends or drops arrives in the private
        // overrides below.
        headsets_[device.address] = std::make_unique<sim::Headset>(device, static_cast<HeadsetLink&>(*this), queue_);
        for (const std::uint8_t channel : channelsOf(device)) {
            listeners_.push_back({endpoints_->listen(device, channel), device.address, channel});
        }
        endpoints_->publish(device, serialisedRecord(SERIAL_PORT_SVCLASS_ID, {headsets_[device.address]->serviceChannel()}));
    }
    // Started last: the thread reads listeners_ and headsets_ without a lock, which holds only
    // because neither map nor vector changes after this.
    thread_ = std::thread([this] { run(); });
}

SocketHeadsets::~SocketHeadsets() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    // The eventfd stays readable until drained, so the wake is not lost if the thread has yet to
    // enter poll.
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
    thread_.join();
    // The order matters: with the poll thread joined no new work is posted, and with the queue
    // stopped no headset writes to the descriptors closed next.
    queue_.shutdown();
    for (const auto& [handle, connection] : connections_) {
        close(connection.fd);
    }
    for (const auto& listener : listeners_) {
        close(listener.fd);
    }
    close(wakeFd_);
}

std::uint64_t SocketHeadsets::framesSent(const std::string& address) {
    std::uint64_t frames = 0;
    // Asked on the queue, where the headsets run, so the count is not read in the middle of their
    // work; an unknown address gives 0.
    queue_.sync([&] {
        const auto found = headsets_.find(address);
        frames = found == headsets_.end() ? 0 : found->second->framesSent();
    });
    return frames;
}

int SocketHeadsets::connections(const std::string& address) {
    std::lock_guard lock(mutex_);
    int count = 0;
    // Counts the entries in the table now; a connection leaves it once read() has seen its end.
    for (const auto& [handle, connection] : connections_) {
        count += connection.address == address ? 1 : 0;
    }
    return count;
}

// Returns before the links are dropped, as the work is only queued.
void SocketHeadsets::resetLinks(const std::string& address) { queue_.async([this, address] { dropLink(address); }); }

void SocketHeadsets::send(RfcommChannelHandle channel, const Bytes& bytes) {
    int fd = -1;
    {
        // The lock covers the lookup only, so a slow write does not hold up the poll thread.
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(channel);
        if (found == connections_.end()) {
            return;
        }
        fd = found->second.fd;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. A short write continues where it stopped: 4 of 10 bytes sent leaves 6
        // from offset 4.
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket is non-blocking, so a full buffer is waited out in steps of up to 100 ms.
            pollfd room{fd, POLLOUT, 0};
            poll(&room, 1, 100);
            continue;
        }
        if (sent <= 0) {
            return;  // the host has gone; the poll thread reports the close
        }
        done += static_cast<std::size_t>(sent);
    }
}

void SocketHeadsets::dropLink(const std::string& address) {
    std::lock_guard lock(mutex_);
    for (const auto& [handle, connection] : connections_) {
        if (connection.address == address) {
            // Unread bytes and a zero linger make the host's side see a reset.
            const linger abrupt{1, 0};
            setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
            // Shut down but not closed: the descriptor and its entry stay valid until the poll
            // thread sees the end and read() cleans up.
            shutdown(connection.fd, SHUT_RDWR);
        }
    }
}

// A socket cannot carry a cause: the host sees a plain close.
void SocketHeadsets::resetChannel(RfcommChannelHandle channel, std::uint32_t /*reason*/) {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(channel);
    if (found != connections_.end()) {
        shutdown(found->second.fd, SHUT_RDWR);
    }
}

void SocketHeadsets::accept(const Listener& listener) {
    const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    RfcommChannelHandle handle = 0;
    {
        std::lock_guard lock(mutex_);
        handle = nextHandle_++;
        // Entered before the headset hears of the channel, so that anything it sends on opening
        // finds the connection.
        connections_[handle] = {fd, listener.address};
    }
    sim::Headset* headset = headsets_.at(listener.address).get();
    const std::uint8_t channel = listener.channelId;
    queue_.async([headset, handle, channel] { headset->channelOpened(handle, channel); });
}

void SocketHeadsets::read(RfcommChannelHandle handle, int fd) {
    std::string address;
    {
        std::lock_guard lock(mutex_);
        // The entry must exist here: only the poll thread, which runs this, removes entries.
        address = connections_.at(handle).address;
    }
    sim::Headset* headset = headsets_.at(address).get();
    std::uint8_t buffer[READ_CHUNK];
    while (true) {
        // Reads until the socket is empty. Each chunk becomes one command, so a command must fit
        // in READ_CHUNK; 5000 bytes would arrive as at least two.
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            Bytes command(buffer, buffer + got);
            queue_.async([headset, handle, command = std::move(command)] { headset->received(handle, command); });
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // Reached on end of stream or a real error. From here on send() finds no entry and
            // drops its bytes.
            connections_.erase(handle);
        }
        // Closed after the headset has let go of the handle, so a send
        // cannot reach a descriptor number that has been given out again.
        queue_.async([headset, handle, fd] {
            headset->channelClosed(handle);
            close(fd);
        });
        return;
    }
}

void SocketHeadsets::run() {
    while (true) {
        // Rebuilt each round as wake descriptor, listeners, connections: with 3 listeners the
        // first connection is at index 4. A connection accepted in this round is polled from the
        // next.
        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
        for (const auto& listener : listeners_) {
            fds.push_back({listener.fd, POLLIN, 0});
        }
        std::vector<RfcommChannelHandle> handles;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            for (const auto& [handle, connection] : connections_) {
                fds.push_back({connection.fd, POLLIN, 0});
                handles.push_back(handle);
            }
        }
        // After an interrupted poll the revents are still zero, so the round does nothing and
        // starts again.
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t drained = 0;
            [[maybe_unused]] const auto got = ::read(wakeFd_, &drained, sizeof drained);
        }
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (fds[1 + i].revents != 0) {
                accept(listeners_[i]);
            }
        }
        for (std::size_t i = 0; i < handles.size(); ++i) {
            // Any event counts, not just POLLIN, so hang-ups and errors also reach read(), which
            // ends the connection.
            if (fds[1 + listeners_.size() + i].revents != 0) {
                read(handles[i], fds[1 + listeners_.size() + i].fd);
            }
        }
    }
}

}  // namespace quenza::testing
