// The kernel side of RFCOMM and SDP. Nothing here can run without a Bluetooth
// adapter and a kernel with AF_BLUETOOTH, so it stays small and plain; what is
// above it is tested over UNIX sockets.
#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "device/bluetooth/platform/bluez/rfcomm_sockets.hpp"
#include "device/bluetooth/platform/bluez/sdp_record.hpp"

namespace quenza::bluez {
namespace {

class KernelSockets final : public RfcommSockets {
public:
    SocketAttempt connect(const std::string& address, std::uint8_t channelId) override {
        sockaddr_rc target{};
        target.rc_family = AF_BLUETOOTH;
        target.rc_channel = channelId;
        if (str2ba(address.c_str(), &target.rc_bdaddr) < 0) {
            return {-1, EINVAL};
        }
        const int fd = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
        if (fd < 0) {
            return {-1, errno};
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0 && errno != EINPROGRESS) {
            const int error = errno;
            close(fd);
            return {-1, error};
        }
        return {fd, 0};
    }

    SdpAnswer queryServiceRecord(const std::string& address) override {
        bdaddr_t any{};
        bdaddr_t target{};
        if (str2ba(address.c_str(), &target) < 0) {
            return {EINVAL, {}};
        }
        sdp_session_t* session = sdp_connect(&any, &target, SDP_RETRY_IF_BUSY);
        if (session == nullptr) {
            return {errno != 0 ? errno : EHOSTDOWN, {}};
        }
        uuid_t serialPort;
        sdp_uuid16_create(&serialPort, SERIAL_PORT_SVCLASS_ID);
        sdp_list_t* search = sdp_list_append(nullptr, &serialPort);
        std::uint32_t range = 0x0000FFFF;
        sdp_list_t* attributes = sdp_list_append(nullptr, &range);
        sdp_list_t* records = nullptr;
        SdpAnswer answer;
        if (sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records) < 0) {
            answer.error = errno != 0 ? errno : EIO;
        }
        for (sdp_list_t* item = records; item != nullptr; item = item->next) {
            auto* record = static_cast<sdp_record_t*>(item->data);
            if (!answer.record.hasRecord) {
                answer.record = serialPortRecord(record);
            }
            sdp_record_free(record);
        }
        sdp_list_free(records, nullptr);
        sdp_list_free(attributes, nullptr);
        sdp_list_free(search, nullptr);
        sdp_close(session);
        return answer;
    }
};

}  // namespace

std::unique_ptr<RfcommSockets> makeKernelSockets() { return std::make_unique<KernelSockets>(); }

}  // namespace quenza::bluez
