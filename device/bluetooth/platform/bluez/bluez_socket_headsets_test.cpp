// The RFCOMM platform over the test seam, against the simulated headsets
// served on UNIX sockets: SDP, commands and replies, streams, refusals and a
// link that drops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "device/bluetooth/platform/bluez/bluez_rfcomm.hpp"
#include "device/base/headset_commands.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/socket_headsets.hpp"

namespace quenza::bluez {
namespace {

using testing::simDevice;
using testing::waitUntil;

constexpr const char* SOCKET_KR28 = "20:CD:39:00:00:01";
constexpr const char* SOCKET_TOLVAR = "20:CD:39:00:00:02";
// The adapter lookup knows this address but no simulated headset has it, so calls for it start and
// fail later. An address the lookup does not know is refused at once.
constexpr const char* NOT_SERVED = "20:CD:39:00:00:03";  // paired, out of range

// Stores what arrives and wakes nobody: the tests poll it through `read` with `waitUntil`. The
// statuses are kept by key, so a later one replaces an earlier one.
class Delegate final : public RfcommDelegate {
public:
    void sdpQueryComplete(const std::string& address, std::uint32_t status) override {
        std::lock_guard lock(mutex);
        sdp[address] = status;
    }
    void rfcommChannelOpenComplete(RfcommChannelHandle channel, std::uint32_t status) override {
        std::lock_guard lock(mutex);
        opened[channel] = status;
    }
    void rfcommChannelData(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) override {
        std::lock_guard lock(mutex);
        data[channel].insert(data[channel].end(), bytes, bytes + length);
    }
    void rfcommChannelClosed(RfcommChannelHandle channel, std::uint32_t) override {
        std::lock_guard lock(mutex);
        closed.push_back(channel);
    }
    // Returns a copy made while the lock is held, so the caller can search or index it freely
    // while the delivery thread goes on writing. Indexing a missing key adds it to the copy, not
    // to the delegate.
    template <typename T>
    T read(const T& field) {
        std::lock_guard lock(mutex);
        return field;
    }
    std::mutex mutex;
    std::map<std::string, std::uint32_t> sdp;
    std::map<RfcommChannelHandle, std::uint32_t> opened;
    std::map<RfcommChannelHandle, Bytes> data;
    // A list and not a set, so a channel closed twice shows up as an extra entry.
    std::vector<RfcommChannelHandle> closed;
};

class BluezSocketHeadsetsTest : public ::testing::Test {
protected:
    BluezSocketHeadsetsTest() {
        // mkdtemp writes the unique name over the X's, so it needs this writable array. A folder
        // per test keeps the sockets of different tests apart.
        char name[] = "/tmp/quenza-sockets-XXXXXX";
        folder = mkdtemp(name);
        sim::Config config;
        config.devices = {simDevice(sim::Model::KR28, SOCKET_KR28), simDevice(sim::Model::Tolvar, SOCKET_TOLVAR)};
        // Comes back as the last byte of the battery reply that a later test expects.
        config.devices[0].battery = 42;
        headsets = std::make_unique<testing::SocketHeadsets>(config, folder);
        // Both sides get the same folder, which is where the platform's connects meet the headsets
        // served just above.
        platform = std::make_unique<BluezRfcomm>(makeUnixTestSockets(folder), [](const std::string& address) {
            return address == SOCKET_KR28 || address == SOCKET_TOLVAR || address == NOT_SERVED
                       ? std::string("00:11:22:33:44:55")
                       : std::string{};
        });
    }
    ~BluezSocketHeadsetsTest() override {
        // The platform goes first, which joins its threads while the headsets and their sockets
        // still exist; the folder holding those sockets is removed last.
        platform.reset();
        headsets.reset();
        std::filesystem::remove_all(folder);
    }

    // Opens and waits for the completion; answers the handle and its status.
    std::pair<RfcommChannelHandle, std::uint32_t> open(const std::string& address, std::uint8_t channelId) {
        RfcommChannelHandle handle = NO_RFCOMM_CHANNEL;
        // Success here means the open has started. Its outcome, good or bad, is the status the
        // delegate gets, so tests for refused opens use this helper too.
        EXPECT_EQ(platform->openChannelAsync(address, channelId, delegate, handle), RFCOMM_SUCCESS);
        EXPECT_TRUE(waitUntil([&] { return delegate->read(delegate->opened).count(handle) != 0; }));
        return {handle, delegate->read(delegate->opened)[handle]};
    }

    std::string folder;
    std::unique_ptr<testing::SocketHeadsets> headsets;
    std::unique_ptr<BluezRfcomm> platform;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

TEST_F(BluezSocketHeadsetsTest, SdpFindsEachHeadsetsSerialPortChannel) {
    struct Case {
        const char* address;
        std::uint32_t status;
        // Empty when the query failed and left no record to take a channel from.
        std::optional<std::uint8_t> channel;
    };
    for (const Case& c : {Case{SOCKET_KR28, RFCOMM_SUCCESS, 1}, Case{SOCKET_TOLVAR, RFCOMM_SUCCESS, 6},
                          Case{NOT_SERVED, RFCOMM_ERROR_NO_DEVICE, std::nullopt}}) {
        SCOPED_TRACE(c.address);
        // Succeeds for the absent headset as well, because the query runs later and reports its
        // failure through the delegate.
        ASSERT_EQ(platform->performSdpQuery(c.address, delegate), RFCOMM_SUCCESS);
        // Each address is queried once in this test, so the presence of its key is enough to tell
        // that this query has completed.
        ASSERT_TRUE(waitUntil([&] { return delegate->read(delegate->sdp).count(c.address) != 0; }));
        EXPECT_EQ(delegate->read(delegate->sdp)[c.address], c.status);
        EXPECT_EQ(platform->lookUpServiceRecord(c.address, kSPPUUIDBytes).channelId, c.channel);
    }
}

TEST_F(BluezSocketHeadsetsTest, AKr28AnswersItsCommandAndATolvarStreams) {
    const auto [command, opened] = open(SOCKET_KR28, 1);
    ASSERT_EQ(opened, RFCOMM_SUCCESS);
    ASSERT_EQ(platform->writeSync(command, GET_BATTERY_LEVEL_COMMAND_RFCOMM.data(),
                                  GET_BATTERY_LEVEL_COMMAND_RFCOMM.size()),
              RFCOMM_SUCCESS);
    const Bytes reply{0xFF, 0x04, 0x00, 0x02, 0x09, 0x9A, 0x03, 0x14, 0x00, 42};
    // Equality with everything received so far waits for a reply that comes in pieces, and fails
    // if more than these ten bytes arrive before it is seen whole.
    EXPECT_TRUE(waitUntil([&] { return delegate->read(delegate->data)[command] == reply; }));

    const auto [serial, serialOpened] = open(SOCKET_TOLVAR, 6);
    ASSERT_EQ(serialOpened, RFCOMM_SUCCESS);
    // Nothing is written on this channel: the bytes come without a command, and more than 1000 of
    // them show a running stream and not a single answer.
    EXPECT_TRUE(waitUntil([&] { return delegate->read(delegate->data)[serial].size() > 1000; }));
    EXPECT_TRUE(delegate->read(delegate->data)[command] == reply);  // nothing of the stream on the other channel
}

TEST_F(BluezSocketHeadsetsTest, OpensThatCannotSucceedCompleteWithTheirCodes) {
    EXPECT_EQ(open(SOCKET_KR28, 9).second, RFCOMM_ERROR_REFUSED);   // a channel the headset does not serve
    EXPECT_EQ(open(NOT_SERVED, 1).second, RFCOMM_ERROR_NO_DEVICE);  // paired, but not there
    RfcommChannelHandle handle = NO_RFCOMM_CHANNEL;
    // Calls the platform directly because the error is returned at once and no completion follows,
    // which the helper above would wait for.
    EXPECT_EQ(platform->openChannelAsync("20:CD:39:00:00:09", 1, delegate, handle), RFCOMM_ERROR_NO_DEVICE);
}

TEST_F(BluezSocketHeadsetsTest, ALinkThatDropsClosesEachOfItsChannelsOnce) {
    const RfcommChannelHandle command = open(SOCKET_KR28, 1).first;
    // A second channel to the same headset, so the drop has two channels to close; the third, to
    // the other headset, must survive it.
    const RfcommChannelHandle data = open(SOCKET_KR28, sim::KR28_DATA_CHANNEL).first;
    const RfcommChannelHandle other = open(SOCKET_TOLVAR, 6).first;
    // A connect completes before the headset has taken the connection.
    ASSERT_TRUE(waitUntil([&] { return headsets->connections(SOCKET_KR28) == 2; }));
    // Waiting for both connections first matters: one the headset had not yet taken could be
    // missed by the reset, and its close might not come.
    headsets->resetLinks(SOCKET_KR28);
    ASSERT_TRUE(waitUntil([&] { return delegate->read(delegate->closed).size() == 2; }));
    const auto closed = delegate->read(delegate->closed);
    // The two closes may come in either order, so they are compared as a set. With two entries in
    // the list, one channel closed twice would leave a set of one and fail.
    EXPECT_EQ(std::set<RfcommChannelHandle>(closed.begin(), closed.end()),
              (std::set<RfcommChannelHandle>{command, data}));
    const std::uint8_t byte = 0;
    EXPECT_EQ(platform->writeSync(command, &byte, 1), RFCOMM_ERROR_NOT_OPEN);
    // Success shows that the other headset's channel was still open after the drop.
    EXPECT_EQ(platform->closeChannel(other), RFCOMM_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return delegate->read(delegate->closed).size() == 3; }));
    // The third close must be this one; a late repeat from the dropped link would take its place
    // and fail the check.
    EXPECT_EQ(delegate->read(delegate->closed).back(), other);
}

}  // namespace
}  // namespace quenza::bluez
