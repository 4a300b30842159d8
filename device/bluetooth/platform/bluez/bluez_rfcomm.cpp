/*
 * Carries RFCOMM channels and SDP queries over sockets and reports their results to delegates from
 * one delivery thread. Callers open, write and close from their own threads, while run() waits in
 * epoll for socket events, wake-ups and the earliest open deadline, then runs the queued work. An
 * open attempt ends in finishOpen() and a close in deliverClosed(); both copy the delegate under
 * mutex_ and call it after unlocking. Entries leave channels_ only on the delivery thread, or in
 * the destructor once that thread has ended.
 */
#include "device/bluetooth/platform/bluez/bluez_rfcomm.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/bluetooth/platform/bluetooth_address.hpp"
#include "device/logging/log.hpp"

namespace quenza::bluez {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t WAKE = 0;  // epoll key of the wake-up descriptor; handles start at 1
constexpr std::size_t READ_CHUNK = 64 * 1024;
// How long a write waits for room in the socket's buffer before it fails.
constexpr int WRITE_STALL_MS = 5000;

}  // namespace

std::uint32_t rfcommStatusForErrno(int error) {
    switch (error) {
        case 0:
            return RFCOMM_SUCCESS;
        case ECONNREFUSED:
            return RFCOMM_ERROR_REFUSED;
        case ETIMEDOUT:
            return RFCOMM_ERROR_TIMEOUT;
        case EHOSTDOWN:
        case EHOSTUNREACH:
            return RFCOMM_ERROR_NO_DEVICE;
        // The kernel's readings of HCI "Authentication Failure" (0x05) and
        // "PIN or Key Missing" (0x06), and of a key the other side rejected.
        case EACCES:
        case EBADE:
        case EKEYREJECTED:
            return RFCOMM_ERROR_NOT_AUTHENTICATED;
        // Also the mark for an error without a code of its own; performSdpQuery() turns it into a
        // timeout.
        default:
            return RFCOMM_ERROR_NOT_OPEN;
    }
}

// Runs when the last holder lets go, be it the channel entry or a writer still in send(). Closing
// earlier would let the system give the same descriptor number to another file while the writer
// still uses it.
BluezRfcomm::Socket::~Socket() { close(fd); }

BluezRfcomm::BluezRfcomm(std::unique_ptr<RfcommSockets> sockets, LocalAdapter localAdapter,
                         std::chrono::milliseconds openTimeout)
    : sockets_(std::move(sockets)), localAdapter_(std::move(localAdapter)), openTimeout_(openTimeout) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = WAKE;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &event);
    // Started last, because run() uses both descriptors at once.
    thread_ = std::thread([this] { run(); });
}

BluezRfcomm::~BluezRfcomm() {
    // Query jobs use sockets_ and post their answers through wakeFd_, so the queue is shut down
    // while both still exist.
    sdpQueue_.shutdown();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    post({});
    // run() returns as soon as it sees stopping_, so work still queued then is dropped and its
    // delegates hear nothing. The channels cleared next close without a callback too.
    thread_.join();
    channels_.clear();
    close(wakeFd_);
    close(epoll_);
}

// Queues work for the delivery thread and wakes it; an empty function only wakes. The item is
// queued before the write, so a thread that wakes up finds it. It takes mutex_, so a caller must
// not hold that lock.
void BluezRfcomm::post(std::function<void()> work) {
    if (work) {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

std::string BluezRfcomm::findDevice(const std::string& address) {
    const std::string canonical = canonicalAddress(address);
    return !canonical.empty() && !localAdapter_(canonical).empty() ? canonical : std::string{};
}

ServiceRecordLookup BluezRfcomm::lookUpServiceRecord(const std::string& address, const std::uint8_t (&uuid)[16]) {
    // Only the serial port's record is ever queried and kept, so another UUID gets the empty
    // answer.
    if (std::memcmp(uuid, kSPPUUIDBytes, sizeof kSPPUUIDBytes) != 0) {
        return {};
    }
    std::lock_guard lock(mutex_);
    const auto found = records_.find(canonicalAddress(address));
    return found == records_.end() ? ServiceRecordLookup{} : found->second;
}

// Success means only that the query was queued; its outcome comes through sdpQueryComplete(). The
// query runs on sdpQueue_, which keeps the delivery thread free for the channels, and the answer
// is posted back so that the delegate is called on that thread.
std::uint32_t BluezRfcomm::performSdpQuery(const std::string& address, std::weak_ptr<RfcommDelegate> delegate) {
    const std::string canonical = canonicalAddress(address);
    const std::string local = canonical.empty() ? std::string{} : localAdapter_(canonical);
    if (local.empty()) {
        return RFCOMM_ERROR_NO_DEVICE;
    }
    sdpQueue_.async([this, canonical, local, delegate] {
        const SdpAnswer answer = sockets_->queryServiceRecord(local, canonical);
        post([this, canonical, local, delegate, answer] {
            std::uint32_t status = rfcommStatusForErrno(answer.error);
            if (answer.error == 0) {
                std::lock_guard lock(mutex_);
                // Stored before the delegate is told, so it can look the record up from inside the
                // callback. A failed query leaves an earlier record in place.
                records_[canonical] = answer.record;
            } else {
                log::info("SDP query of " + canonical + " from " + local + " failed: " + std::strerror(answer.error));
                // A failure the codes do not name reads as a query that got no answer.
                status = status == RFCOMM_ERROR_NOT_OPEN ? RFCOMM_ERROR_TIMEOUT : status;
            }
            if (auto receiver = delegate.lock()) {
                receiver->sdpQueryComplete(canonical, status);
            }
        });
    });
    return RFCOMM_SUCCESS;
}

std::uint32_t BluezRfcomm::openChannelAsync(const std::string& address, std::uint8_t channelId,
                                            std::weak_ptr<RfcommDelegate> delegate, RfcommChannelHandle& channel) {
    const std::string canonical = canonicalAddress(address);
    const std::string local = canonical.empty() ? std::string{} : localAdapter_(canonical);
    if (local.empty()) {
        return RFCOMM_ERROR_NO_DEVICE;
    }
    const SocketAttempt attempt = sockets_->connect(local, canonical, channelId);
    // Held to the end of the method. An event for the new socket may reach the delivery thread at
    // once, but finishOpen() needs this lock, so it finds a complete entry and the caller's handle
    // is set before the callback.
    std::lock_guard lock(mutex_);
    channel = nextHandle_++;
    const RfcommChannelHandle handle = channel;
    Channel& entry = channels_[handle];
    entry.delegate = std::move(delegate);
    if (attempt.fd < 0) {
        // Failures the connect saw at once complete like the others: later, on
        // the delivery thread.
        const std::uint32_t status = rfcommStatusForErrno(attempt.error);
        log::info("RFCOMM connect to " + canonical + " channel " + std::to_string(channelId) + " from " + local +
                  " failed: " + std::strerror(attempt.error));
        // Pushed directly, since post() would lock mutex_ a second time.
        work_.push_back([this, handle, status] { finishOpen(handle, status); });
    } else {
        entry.socket = std::make_shared<Socket>(attempt.fd);
        entry.openDeadline = Clock::now() + openTimeout_;
        epoll_event event{};
        // A socket turns writable when its connect is finished, so EPOLLOUT reports the end of the
        // attempt.
        event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        event.data.u64 = handle;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, attempt.fd, &event);
    }
    // Needed after a started connect as well: the thread may be waiting without a limit and has to
    // take the new deadline into account.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
    return RFCOMM_SUCCESS;
}

// Sends all the bytes or fails, and blocks the caller meanwhile. After a failure part of them may
// already have gone out. A length of zero succeeds on an open channel without sending.
std::uint32_t BluezRfcomm::writeSync(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr && length > 0) {
        return RFCOMM_ERROR_NOT_OPEN;
    }
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(channel);
        if (found == channels_.end() || !found->second.open || found->second.closing) {
            return RFCOMM_ERROR_NOT_OPEN;
        }
        // The shared pointer keeps the descriptor open while mutex_ is released, so a slow write
        // holds up neither the delivery thread nor other channels.
        socket = found->second.socket;
    }
    // Held for the whole loop, so that two writers on one channel cannot mix their bytes when a
    // send takes only part.
    std::lock_guard writing(socket->writing);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t sent = send(socket->fd, bytes + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd room{socket->fd, POLLOUT, 0};
            // The limit applies to each wait, not to the whole write: a peer that keeps making
            // room can stretch a long write well past it. A shutdown from closeChannel() ends the
            // wait early with POLLHUP.
            const int ready = poll(&room, 1, WRITE_STALL_MS);
            if (ready > 0 && (room.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
                continue;
            }
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            log::info("RFCOMM write stalled or the channel went down after " + std::to_string(done) + " of " +
                      std::to_string(length) + " bytes");
            return RFCOMM_ERROR_TIMEOUT;
        }
        return RFCOMM_ERROR_NOT_OPEN;
    }
    return RFCOMM_SUCCESS;
}

std::uint32_t BluezRfcomm::closeChannel(RfcommChannelHandle channel) {
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(channel);
        if (found == channels_.end() || found->second.closing) {
            return RFCOMM_ERROR_NOT_OPEN;
        }
        // From here on writeSync() refuses the channel, a second close fails and finishOpen()
        // stays silent. The entry itself remains until deliverClosed() removes it on the delivery
        // thread.
        found->second.closing = true;
        if (found->second.socket) {
            // Wakes a writer waiting for room; the descriptor is closed once
            // nobody holds it.
            shutdown(found->second.socket->fd, SHUT_RDWR);
        }
    }
    post([this, channel] { deliverClosed(channel); });
    return RFCOMM_SUCCESS;
}

// Ends an open attempt, whether it connected, failed or ran out of time. A failed one is erased
// before the delegate hears of it, so its handle is already unknown and no close follows.
void BluezRfcomm::finishOpen(RfcommChannelHandle handle, std::uint32_t status) {
    std::weak_ptr<RfcommDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(handle);
        if (found == channels_.end() || found->second.closing) {
            return;  // closed before it opened: its close is delivered instead
        }
        delegate = found->second.delegate;
        if (status == RFCOMM_SUCCESS) {
            found->second.open = true;
            epoll_event event{};
            // EPOLLOUT is dropped because a connected socket is nearly always writable, and epoll
            // would wake the thread again and again.
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.u64 = handle;
            epoll_ctl(epoll_, EPOLL_CTL_MOD, found->second.socket->fd, &event);
        } else {
            if (found->second.socket) {
                epoll_ctl(epoll_, EPOLL_CTL_DEL, found->second.socket->fd, nullptr);
            }
            channels_.erase(found);
        }
    }
    // Called without mutex_, so the delegate may write to or close the channel from inside the
    // callback.
    if (auto receiver = delegate.lock()) {
        receiver->rfcommChannelOpenComplete(handle, status);
    }
}

void BluezRfcomm::connected(RfcommChannelHandle handle) {
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(handle);
        if (found == channels_.end() || !found->second.socket) {
            return;
        }
        // The bare descriptor stays valid after unlocking, because entries are erased on this same
        // thread.
        fd = found->second.socket->fd;
    }
    int error = 0;
    socklen_t size = sizeof error;
    // epoll tells only that the attempt is over; SO_ERROR holds its result, with 0 for a connected
    // link.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) {
        error = errno;
    }
    if (error != 0) {
        log::info(std::string("RFCOMM connect failed: ") + std::strerror(error));
    }
    finishOpen(handle, rfcommStatusForErrno(error));
}

void BluezRfcomm::readable(RfcommChannelHandle handle) {
    std::shared_ptr<Socket> socket;
    std::weak_ptr<RfcommDelegate> delegate;
    bool closing = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(handle);
        if (found == channels_.end() || !found->second.open) {
            return;
        }
        if (found->second.closing) {
            closing = true;
        }
        socket = found->second.socket;
        delegate = found->second.delegate;
    }
    if (closing) {
        deliverClosed(handle);  // nothing more is delivered once the owner closed it
        return;
    }
    // The delegate gets a pointer into this buffer, which the next recv() overwrites, so the bytes
    // hold only during the callback. Longer input arrives in several calls.
    std::uint8_t buffer[READ_CHUNK];
    while (true) {
        const ssize_t got = recv(socket->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            if (auto receiver = delegate.lock()) {
                receiver->rfcommChannelData(handle, buffer, static_cast<std::size_t>(got));
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        // The peer closed (0) or reset the link: the same close as ours,
        // with the cause the socket gives.
        std::uint32_t reason = RFCOMM_SUCCESS;
        if (got < 0) {
            const int error = errno;
            log::info(std::string("RFCOMM channel went down: ") + std::strerror(error));
            // A reset or an already disconnected socket counts as an ordinary close; ETIMEDOUT,
            // for one, is passed on as RFCOMM_ERROR_TIMEOUT.
            reason = error == ECONNRESET || error == ENOTCONN ? RFCOMM_SUCCESS : rfcommStatusForErrno(error);
        }
        deliverClosed(handle, reason);
        return;
    }
}

// Both the peer's hang-up and the work posted by closeChannel() can lead here for one channel.
// Whichever comes first erases the entry, so the delegate hears of the close once.
void BluezRfcomm::deliverClosed(RfcommChannelHandle handle, std::uint32_t reason) {
    std::weak_ptr<RfcommDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(handle);
        if (found == channels_.end()) {
            return;  // delivered already
        }
        delegate = found->second.delegate;
        if (found->second.socket) {
            // Erasing the entry need not close the descriptor, since a writer may still hold it;
            // left registered, it would go on reporting the hang-up.
            epoll_ctl(epoll_, EPOLL_CTL_DEL, found->second.socket->fd, nullptr);
        }
        channels_.erase(found);
    }
    if (auto receiver = delegate.lock()) {
        receiver->rfcommChannelClosed(handle, reason);
    }
}

int BluezRfcomm::nextTimeoutMs() {
    std::lock_guard lock(mutex_);
    auto earliest = Clock::time_point::max();
    for (const auto& [handle, channel] : channels_) {
        if (channel.socket && !channel.open && !channel.closing) {
            earliest = std::min(earliest, channel.openDeadline);
        }
    }
    if (earliest == Clock::time_point::max()) {
        // No open is pending, so epoll_wait() may sleep until an event or a wake-up.
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(earliest - Clock::now()).count();
    // The cast cuts off fractions, so 2.7 ms left reads as 2 and waits 3; without the extra one
    // the wait would end before the deadline.
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

void BluezRfcomm::expireOpens() {
    // Collected first, because finishOpen() takes mutex_ itself and erases from the map walked
    // here.
    std::vector<RfcommChannelHandle> late;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (const auto& [handle, channel] : channels_) {
            if (channel.socket && !channel.open && !channel.closing && channel.openDeadline <= now) {
                late.push_back(handle);
            }
        }
    }
    for (const RfcommChannelHandle handle : late) {
        finishOpen(handle, RFCOMM_ERROR_TIMEOUT);
    }
}

void BluezRfcomm::run() {
    epoll_event events[32];
    while (true) {
        const int count = epoll_wait(epoll_, events, 32, nextTimeoutMs());
        for (int i = 0; i < count; ++i) {
            const std::uint64_t key = events[i].data.u64;
            if (key == WAKE) {
                std::uint64_t drained = 0;
                // One read resets the counter however many posts added to it. It comes before the
                // swap of work_ below, so an item queued after that swap leaves the descriptor
                // readable for the next round.
                [[maybe_unused]] const auto got = read(wakeFd_, &drained, sizeof drained);
                continue;
            }
            bool open = false;
            {
                std::lock_guard lock(mutex_);
                const auto found = channels_.find(key);
                open = found != channels_.end() && found->second.open;
            }
            // Before the channel is open, an event means the connect has ended; afterwards it
            // means data or a hang-up. A handle no longer in the map goes to connected(), which
            // returns at once.
            if (!open) {
                connected(key);
            } else {
                readable(key);
            }
        }
        // Comes after the events, so a connect that finished in this round wins over its deadline.
        expireOpens();
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            // The items run without the lock, as they take mutex_ themselves; what they post waits
            // for the next round.
            work.swap(work_);
        }
        for (auto& item : work) {
            item();
        }
    }
}

}  // namespace quenza::bluez
