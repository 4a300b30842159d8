/*
 * Acts as the client end of the control socket: connects, writes one line, reads one answer and
 * closes.
 */
#include "device/testing/real_bluetooth/peers_control.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

namespace quenza::testing::peers_control {

std::string askPeers(const std::string& verb, const std::string& headset) {
    const char* path = std::getenv(SOCKET_VARIABLE);
    if (path == nullptr) {
        return "";
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte of the zeroed path is left alone, so it stays terminated.
    std::string(path).copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        if (fd >= 0) {
            close(fd);
        }
        return "";
    }
    const std::string line = verb + " " + headset + "\n";
    [[maybe_unused]] const auto sent = write(fd, line.data(), line.size());
    char buffer[64] = {};
    const ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    // The answer comes from a single read of at most 63 bytes; a failed read or a close without an
    // answer also gives an empty string.
    std::string answer(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!answer.empty() && answer.back() == '\n') {
        answer.pop_back();
    }
    return answer;
}

}  // namespace quenza::testing::peers_control
