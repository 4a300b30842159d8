// For tests only: headsets served over UNIX stream sockets stand in for the
// kernel's RFCOMM sockets and SDP server. Chosen by QUENZA_TEST_RFCOMM_SOCKET_DIR.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "device/bluetooth/platform/bluez/rfcomm_sockets.hpp"
#include "device/bluetooth/platform/bluez/sdp_record.hpp"

namespace quenza::bluez {
namespace {

// Holds nothing but the folder: each call reads the headset's state afresh from its files, so a
// test can change pairing or presence between calls.
class UnixTestSockets final : public RfcommSockets {
public:
    explicit UnixTestSockets(std::string folder) : folder_(std::move(folder)) {}

    SocketAttempt connect(const std::string& local, const std::string& address, std::uint8_t channelId) override {
        const std::string stem = folder_ + "/" + socketFileStem(address);
        if (access((stem + ".sdp").c_str(), F_OK) != 0) {
            return {-1, EHOSTDOWN};  // no such headset in range
        }
        // Noted before the pairing check, so that a refused connect is on record too; a headset
        // without an ".sdp" file leaves no note.
        note(stem, "connect " + local + " " + std::to_string(channelId));
        if (!pairedWith(stem, local)) {
            return {-1, EACCES};
        }
        sockaddr_un target{};
        target.sun_family = AF_UNIX;
        const std::string path = stem + "-" + std::to_string(channelId) + ".sock";
        // An equal length is refused as well, since sun_path needs one byte for the terminating
        // zero, which the zeroed struct supplies.
        if (path.size() >= sizeof target.sun_path) {
            return {-1, ENAMETOOLONG};
        }
        path.copy(target.sun_path, path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return {-1, errno};
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0 && errno != EINPROGRESS &&
            errno != EAGAIN) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            close(fd);
            // A channel nobody listens on is refused, as the headset's radio would.
            return {-1, error == ENOENT ? ECONNREFUSED : error};
        }
        // The descriptor passes to the caller, who must close it; the connect may still be in
        // progress.
        return {fd, 0};
    }

    SdpAnswer queryServiceRecord(const std::string& local, const std::string& address) override {
        const std::string stem = folder_ + "/" + socketFileStem(address);
        std::ifstream file(stem + ".sdp", std::ios::binary);
        if (!file) {
            // Opening the file doubles as the presence check, with the same error as connect
            // gives.
            return {EHOSTDOWN, {}};
        }
        note(stem, "sdp " + local);
        if (!pairedWith(stem, local)) {
            return {EACCES, {}};
        }
        // Stream-buffer iterators take the bytes as they are, whereas formatted reads would skip
        // whitespace values.
        const std::vector<std::uint8_t> pdu{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // Error 0 says only that the query was answered; bytes that hold no SPP record show as
        // hasRecord false.
        return {0, serialPortRecord(pdu)};
    }

private:
    static void note(const std::string& stem, const std::string& line) {
        // The temporary stream closes at the end of the statement, so the line is written out
        // before the call goes on.
        std::ofstream(stem + ".from", std::ios::app) << line << '\n';
    }
    // A headset without a ".host" file takes any adapter.
    static bool pairedWith(const std::string& stem, const std::string& local) {
        std::ifstream file(stem + ".host");
        std::string host;
        // Only the first line counts and must match exactly, letter case included; an empty
        // ".host" file matches no adapter, as getline fails.
        return !file || (std::getline(file, host) && host == local);
    }

    const std::string folder_;
};

}  // namespace

std::unique_ptr<RfcommSockets> makeUnixTestSockets(std::string folder) {
    return std::make_unique<UnixTestSockets>(std::move(folder));
}

// Only colons change, so "AA:BB:CC:DD:EE:FF" becomes "AA_BB_CC_DD_EE_FF" and lower-case letters
// stay lower-case.
std::string socketFileStem(const std::string& address) {
    std::string stem = address;
    for (char& c : stem) {
        c = c == ':' ? '_' : c;
    }
    return stem;
}

}  // namespace quenza::bluez
