// The RFCOMM platform's own poll loop, reads, writes and closes over socket
// pairs standing in for the kernel's sockets.
#include "device/bluetooth/platform/bluez/bluez_rfcomm.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <set>
#include <thread>

#include "device/base/bytes.hpp"

namespace quenza::bluez {
namespace {

using namespace std::chrono_literals;
// The one address the fixture's adapter lookup knows. Any other, such as the one ending in 09,
// gets an empty adapter address and is refused at the call itself.
constexpr const char* HEADSET = "20:CD:39:00:00:01";
constexpr const char* LOCAL = "00:11:22:33:44:55";
// An upper bound for failing runs: the waits end as soon as their condition holds, so a passing
// test does not spend these ten seconds.
constexpr auto DEADLINE = 10s;

// The far ends of the sockets handed out, and what to answer instead.
struct FakeWorld {
    std::mutex mutex;
    // Blocking far ends, in the order their connects were made, so the first channel opened is
    // index 0. They are owned here and closed by the destructor.
    std::vector<int> peers;
    // Used up by the connect that reports it, and checked before `nextHangs`. Tests set these
    // fields before the call that reads them.
    int nextError = 0;          // the next connect fails with this errno
    bool nextHangs = false;     // the next connect never completes
    // Unlike the two fields above, this stays in force for each later connect.
    int ownSendBuffer = 0;      // SO_SNDBUF of our end, when set
    SdpAnswer sdp;
    std::vector<int> hanging;
    ~FakeWorld() {
        for (int fd : peers) {
            close(fd);
        }
        for (int fd : hanging) {
            close(fd);
        }
    }
};

// Plays the kernel for the platform. It keeps a reference to the world, so the world has to
// outlive the platform that owns this object.
class FakeSockets final : public RfcommSockets {
public:
    explicit FakeSockets(FakeWorld& world) : world_(world) {}
    SocketAttempt connect(const std::string&, const std::string&, std::uint8_t) override {
        std::lock_guard lock(world_.mutex);
        if (world_.nextError != 0) {
            // The exchange puts 0 back, so the connect after this one goes ahead normally.
            return {-1, std::exchange(world_.nextError, 0)};
        }
        if (std::exchange(world_.nextHangs, false)) {
            // A pipe's read end never becomes writable: a connect that never finishes.
            int ends[2];
            EXPECT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
            // The write end has to stay open: closing it would raise a hang-up on the read end,
            // and the connect would end instead of hanging until the open timeout.
            world_.hanging.push_back(ends[1]);
            return {ends[0], 0};
        }
        // A socket pair is connected and writable from the start, so the platform's wait for the
        // connect finishes straight away with no error.
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        if (world_.ownSendBuffer > 0) {
            setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &world_.ownSendBuffer, sizeof world_.ownSendBuffer);
        }
        // The flag given to socketpair covers both ends. The test's end is turned back to blocking
        // so that `writeAll` waits for room when the buffer is full instead of failing with
        // EAGAIN.
        const int flags = fcntl(ends[1], F_GETFL);
        fcntl(ends[1], F_SETFL, flags & ~O_NONBLOCK);
        world_.peers.push_back(ends[1]);
        return {ends[0], 0};
    }
    SdpAnswer queryServiceRecord(const std::string&, const std::string&) override {
        std::lock_guard lock(world_.mutex);
        return world_.sdp;
    }

private:
    FakeWorld& world_;
};

// Every delegate call, with the thread it came on.
class Recorder final : public RfcommDelegate {
public:
    void sdpQueryComplete(const std::string& address, std::uint32_t status) override {
        note([&] { sdp.emplace_back(address, status); });
    }
    void rfcommChannelOpenComplete(RfcommChannelHandle channel, std::uint32_t status) override {
        note([&] { opens.emplace_back(channel, status); });
    }
    void rfcommChannelData(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) override {
        // Appends, so the tests compare the whole stream of a channel and do not depend on how the
        // reads happened to cut it up.
        note([&] { data[channel].insert(data[channel].end(), bytes, bytes + length); });
    }
    void rfcommChannelClosed(RfcommChannelHandle channel, std::uint32_t) override {
        note([&] { closes.push_back(channel); });
    }

    // The condition runs with `mutex` held, so it reads the recorder's fields directly and must
    // not lock again. The result is false if the condition still fails at the deadline.
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, DEADLINE, condition);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::uint32_t>> sdp;
    std::vector<std::pair<RfcommChannelHandle, std::uint32_t>> opens;
    std::map<RfcommChannelHandle, Bytes> data;
    std::vector<RfcommChannelHandle> closes;
    // Filled by each recorded call, so a size of 1 proves that they all came on the same thread.
    std::set<std::thread::id> threads;

private:
    void note(const std::function<void()>& change) {
        {
            // The change and the thread id go in under one lock, which is released before the
            // notify so that the woken waiter can take it.
            std::lock_guard lock(mutex);
            change();
            threads.insert(std::this_thread::get_id());
        }
        changed.notify_all();
    }
};

struct Fixture {
    // The lookup compares exact text, so it relies on the platform passing the address in its
    // canonical upper-case form. The short timeout a test may pass here bounds a connect that
    // hangs.
    explicit Fixture(std::chrono::milliseconds openTimeout = 10s)
        : platform(std::make_unique<FakeSockets>(world), [](const std::string& address) { return address == HEADSET ? LOCAL : ""; },
                   openTimeout) {}

    // Waits for the completion of this handle whatever its status, so the failure tests use it
    // too. A connect that fails at once must still return success here and report its error
    // through the delegate.
    RfcommChannelHandle open() {
        RfcommChannelHandle handle = NO_RFCOMM_CHANNEL;
        EXPECT_EQ(platform.openChannelAsync(HEADSET, 1, recorder, handle), RFCOMM_SUCCESS);
        EXPECT_TRUE(recorder->waitFor([&] {
            for (const auto& [channel, status] : recorder->opens) {
                if (channel == handle) {
                    return true;
                }
            }
            return false;
        }));
        return handle;
    }
    int peer(std::size_t index) {
        std::lock_guard lock(world.mutex);
        // `at` throws for an index with no socket pair, which is the case for a connect that
        // failed or hung.
        return world.peers.at(index);
    }

    FakeWorld world;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // Declared last, so it is built after the world it refers to and destroyed first: its threads
    // are joined before the recorder goes and the world closes the far ends.
    BluezRfcomm platform;
};

void writeAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A send may take just part of the bytes, so the loop goes on from `done`. MSG_NOSIGNAL
        // turns a closed far end into an error the assertion reports, where SIGPIPE would end the
        // whole test program.
        const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(sent, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(sent);
    }
}

Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The first term alone repeats every 256 bytes; the second shifts it, so a lost or doubled
        // block shows. Byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1.
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

TEST(BluezRfcommTest, ChannelsOpenAndDeliverTheirBytesInOrderOnOneThreadToldApartByHandle) {
    Fixture f;
    const RfcommChannelHandle first = f.open();
    const RfcommChannelHandle second = f.open();
    ASSERT_NE(first, second);
    EXPECT_EQ(f.recorder->opens, (std::vector<std::pair<RfcommChannelHandle, std::uint32_t>>{
                                     {first, RFCOMM_SUCCESS}, {second, RFCOMM_SUCCESS}}));
    const Bytes one = pattern(300'000);
    const Bytes two = pattern(1000);
    // Writes the first channel while this thread writes the second, so the loop has both to read
    // at once and bytes put on the wrong handle would show.
    std::thread writer([&] {
        for (std::size_t at = 0; at < one.size(); at += 977) {
            // The minimum cuts the last piece short: 307 full pieces reach 299,939, which leaves
            // 61 bytes.
            writeAll(f.peer(0), Bytes(one.begin() + at, one.begin() + std::min(one.size(), at + 977)));
        }
    });
    writeAll(f.peer(1), two);
    writer.join();
    ASSERT_TRUE(f.recorder->waitFor([&] {
        return f.recorder->data[first].size() == one.size() && f.recorder->data[second].size() == two.size();
    }));
    EXPECT_EQ(f.recorder->data[first], one);
    EXPECT_EQ(f.recorder->data[second], two);
    EXPECT_EQ(f.recorder->threads.size(), 1U);
    EXPECT_EQ(f.recorder->threads.count(std::this_thread::get_id()), 0U);
}

TEST(BluezRfcommTest, AWriteHandsOverEveryByteThroughPartialWritesAndAFullBuffer) {
    Fixture f;
    f.world.ownSendBuffer = 4096;  // most sends are partial or find the buffer full
    // The buffer size must be set before this, because the fake applies it while connecting.
    const RfcommChannelHandle handle = f.open();
    const Bytes sent = pattern(2'000'000);
    Bytes received;
    // Reads slowly, and gives up at the deadline, so a write that stops short
    // fails the test instead of hanging it.
    std::thread reader([&] {
        const int peer = f.peer(0);
        const auto until = std::chrono::steady_clock::now() + DEADLINE;
        std::uint8_t buffer[1500];
        while (received.size() < sent.size() && std::chrono::steady_clock::now() < until) {
            // Waits at most 100 ms at a time, so the loop comes back to check the deadline even
            // when nothing arrives.
            pollfd in{peer, POLLIN, 0};
            if (poll(&in, 1, 100) <= 0) {
                continue;
            }
            // This end is blocking, so MSG_DONTWAIT keeps a read that finds nothing from holding
            // the thread past the deadline.
            const ssize_t got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0) {
                return;
            }
            if (got > 0) {
                received.insert(received.end(), buffer, buffer + got);
            }
        }
    });
    // Two million bytes far exceed the buffers, so this call can finish just because the reader
    // drains the far end beside it.
    EXPECT_EQ(f.platform.writeSync(handle, sent.data(), sent.size()), RFCOMM_SUCCESS);
    // Success means the bytes were handed to the socket, not that they were read. The join waits
    // for the rest and makes `received` ready to compare.
    reader.join();
    EXPECT_EQ(received, sent);
}

TEST(BluezRfcommTest, OurCloseThePeersCloseAndAResetEachDeliverOneClose) {
    enum class Ending { Ours, PeerCloses, PeerResets };
    for (const Ending ending : {Ending::Ours, Ending::PeerCloses, Ending::PeerResets}) {
        SCOPED_TRACE(static_cast<int>(ending));
        // A new world for each ending, so `handle` is peer 0 and `other` is peer 1 each time.
        Fixture f;
        const RfcommChannelHandle handle = f.open();
        const RfcommChannelHandle other = f.open();
        if (ending == Ending::Ours) {
            EXPECT_EQ(f.platform.closeChannel(handle), RFCOMM_SUCCESS);
            // Asked without waiting for the delegate, so the first close must mark the channel by
            // the time it returns.
            EXPECT_EQ(f.platform.closeChannel(handle), RFCOMM_ERROR_NOT_OPEN);
        } else {
            if (ending == Ending::PeerResets) {
                // Closing with our bytes unread makes our side's read fail with ECONNRESET.
                const Bytes unread = pattern(100);
                ASSERT_EQ(f.platform.writeSync(handle, unread.data(), unread.size()), RFCOMM_SUCCESS);
            }
            std::lock_guard lock(f.world.mutex);
            close(f.world.peers[0]);
            // Puts a live descriptor in the slot, so the world's destructor does not close the old
            // number a second time or hit a socket that has reused it.
            f.world.peers[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        ASSERT_TRUE(f.recorder->waitFor([&] { return !f.recorder->closes.empty(); }));
        std::this_thread::sleep_for(50ms);  // room for a wrong second close to arrive
        {
            std::lock_guard lock(f.recorder->mutex);
            // Comparing the whole list rules out a second close and also a close of `other`.
            EXPECT_EQ(f.recorder->closes, std::vector<RfcommChannelHandle>{handle});
        }
        const std::uint8_t byte = 1;
        EXPECT_EQ(f.platform.writeSync(handle, &byte, 1), RFCOMM_ERROR_NOT_OPEN);
        EXPECT_EQ(f.platform.writeSync(other, &byte, 1), RFCOMM_SUCCESS);  // the other channel is untouched
    }
}

TEST(BluezRfcommTest, OpenFailuresCompleteLaterWithThePlatformsCodes) {
    struct Case {
        // The errno the connect fails with; 0 lets it go on to `hangs`. ETIMEDOUT and the hanging
        // row end in the same code by different routes, the second through the platform's own
        // timeout.
        int error;
        bool hangs;
        std::uint32_t status;
    };
    const std::vector<Case> cases = {
        {ECONNREFUSED, false, RFCOMM_ERROR_REFUSED},
        {EHOSTDOWN, false, RFCOMM_ERROR_NO_DEVICE},
        {ETIMEDOUT, false, RFCOMM_ERROR_TIMEOUT},
        {EAFNOSUPPORT, false, RFCOMM_ERROR_NOT_OPEN},
        {0, true, RFCOMM_ERROR_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // 200 ms keeps the hanging row short; the other rows fail before a timeout matters.
        Fixture f(200ms);
        f.world.nextError = c.error;
        f.world.nextHangs = c.hangs;
        const RfcommChannelHandle handle = f.open();
        // The list must hold exactly one entry, so a failed open that completed twice would fail
        // here.
        EXPECT_EQ(f.recorder->opens, (std::vector<std::pair<RfcommChannelHandle, std::uint32_t>>{{handle, c.status}}));
        const std::uint8_t byte = 1;
        EXPECT_EQ(f.platform.writeSync(handle, &byte, 1), RFCOMM_ERROR_NOT_OPEN);
    }
    Fixture f;
    RfcommChannelHandle handle = NO_RFCOMM_CHANNEL;
    // With no adapter for the address, the call itself returns the error, unlike the rows above,
    // which start and then fail through the delegate.
    EXPECT_EQ(f.platform.openChannelAsync("20:CD:39:00:00:09", 1, f.recorder, handle), RFCOMM_ERROR_NO_DEVICE);
    EXPECT_EQ(f.platform.findDevice("20:cd:39:00:00:01"), HEADSET);
}

TEST(BluezRfcommTest, AnSdpQueryCompletesOnTheDeliveryThreadAndLeavesTheRecord) {
    Fixture f;
    f.world.sdp = SdpAnswer{0, ServiceRecordLookup{true, 5}};
    // The answer is already waiting in the fake, so this shows that a look-up reads stored results
    // and does not start a query.
    EXPECT_FALSE(f.platform.lookUpServiceRecord(HEADSET, kSPPUUIDBytes).hasRecord);
    ASSERT_EQ(f.platform.performSdpQuery(HEADSET, f.recorder), RFCOMM_SUCCESS);
    ASSERT_TRUE(f.recorder->waitFor([&] { return !f.recorder->sdp.empty(); }));
    EXPECT_EQ(f.recorder->sdp.front(), std::make_pair(std::string(HEADSET), RFCOMM_SUCCESS));
    // Read straight after the completion, so the record must be stored before the delegate is
    // told.
    const ServiceRecordLookup record = f.platform.lookUpServiceRecord(HEADSET, kSPPUUIDBytes);
    EXPECT_TRUE(record.hasRecord);
    EXPECT_EQ(record.channelId, std::optional<std::uint8_t>(5));
    // The delivery thread is the one that opens channels too.
    f.open();
    // The query's completion and the open's completion are both in the set, so a size of 1 ties
    // them to one thread.
    EXPECT_EQ(f.recorder->threads.size(), 1U);
    EXPECT_EQ(f.platform.performSdpQuery("20:CD:39:00:00:09", f.recorder), RFCOMM_ERROR_NO_DEVICE);
}

}  // namespace
}  // namespace quenza::bluez
