// Any bytes given to any decoder, and any notifications given to the focus
// reassembly, must be handled without a crash or undefined behaviour; the
// packets that come out must render.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "device/connection/connection.hpp"
#include "device/logging/logger.hpp"
#include "device/protocols/frame_bytes.hpp"
#include "device/protocols/kr28_eeg_processor.hpp"
#include "device/protocols/packet_text.hpp"
#include "device/protocols/protocol_kr28.hpp"
#include "device/protocols/protocol_kr28_p2_data_packet.hpp"
#include "device/protocols/protocol_pexa.hpp"
#include "device/protocols/protocol_tolvar.hpp"
#include "device/protocols/testing/null_logger.hpp"
#include "device/testing/recording_callbacks.hpp"

namespace {

using namespace quenza;

// Hands out the fuzzer's bytes from front to back. Past the end, byte gives 0 and take gives fewer
// bytes than asked, so callers need no length checks of their own.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[position_++]; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    Bytes take(std::size_t count) {
        // Cuts the request to what is left: with 10 bytes and position 7, take(5) returns 3.
        const std::size_t available = std::min(count, size_ - std::min(position_, size_));
        Bytes bytes(data_ + position_, data_ + position_ + available);
        position_ += available;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

const char* const STATUSES[] = {"connecting", "connected", "recording", "stopped", "failed"};

// The results are discarded; the point is that every output form can be produced from a decoded
// packet.
void render(const Packet& packet, const Connection& connection) {
    (void)packet.toCSV(connection);
    (void)packet.getCSVHeaders(connection);
    (void)packet.toLSL();
    (void)packet.toPacketData();
}

// Interpolation can make thousands of packets; their ends stand for the rest.
void renderEnds(const std::vector<std::shared_ptr<Packet>>& packets, const Connection& connection) {
    if (!packets.empty()) {
        render(*packets.front(), connection);
        render(*packets.back(), connection);
    }
}

// Makes a frame pass the model's checks most of the time so that decoding,
// not only the checks, is exercised.
void seal(Bytes& frame, const VeltranaProtocol& protocol) {
    // Brings the frame to the model's full length first, cutting it or padding with zeros, so the
    // fixed positions written below exist.
    frame.resize(protocol.getNonDataPacketCount() + protocol.getDataPacketCount());
    frame[0] = 0xAA;
    if (protocol.name() == "ProtocolKR28") {
        frame[1] = 0xEF;
        frame[2] = 60;
        // The checksum covers bytes 0 to 60 and is stored low byte first. It is at most 61 × 255 =
        // 15555, so two bytes hold it.
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i <= 60; ++i) {
            sum += frame[i];
        }
        frame[61] = static_cast<std::uint8_t>(sum);
        frame[62] = static_cast<std::uint8_t>(sum >> 8);
        return;
    }
    frame[1] = static_cast<std::uint8_t>(frame.size() - 2);
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + frame[i]);
    }
    // Chosen so that the bytes after the first add up to 0 modulo 256: a sum of 0x30 gives 0xD0.
    frame.back() = static_cast<std::uint8_t>(0x100 - sum);
}

// Reads the input as a series of records: a control byte, two bytes for the time gap, a length
// byte and up to 255 frame bytes. All records share one protocol object and one connection, so
// state carried from frame to frame is exercised too.
void decodeFrames(Input& input, const VeltranaProtocol& protocol, Connection& connection) {
    std::shared_ptr<Packet> previous;
    TimePoint arrival = 1'700'000'000'000'000;
    const auto* kr28 = dynamic_cast<const ProtocolKR28*>(&protocol);
    while (!input.empty()) {
        // One byte drives several choices: the remainder by 5 picks the status, 0x40 restarts the
        // recording time, 0x20 lengthens the gap and 0x80 seals the frame. 0x80 itself is 128, so
        // it means "stopped" with a sealed frame.
        const std::uint8_t control = input.byte();
        connection.setStatus(STATUSES[control % 5]);
        if (control & 0x40) {
            connection.resetRecordingStartTime();
            if (kr28 != nullptr) {
                kr28->resetCsvCounter();
            }
        }
        // Mostly gaps below a second: long ones make thousands of packets and slow the search.
        arrival += static_cast<TimePoint>(input.word()) * (control & 0x20 ? 100 : 10);
        Bytes frame = input.take(input.byte());
        if (control & 0x80) {
            seal(frame, protocol);
        }
        std::shared_ptr<Packet> packet;
        if (!protocol.processPacket(frame, packet, connection, arrival)) {
            // A rejected frame leaves previous alone, so the next accepted packet is interpolated
            // across the gap.
            continue;
        }
        render(*packet, connection);
        if (kr28 != nullptr) {
            renderEnds(kr28->getAndClearInterpolatedPackets(), connection);
        }
        // Calls interpolate directly for every model, whatever the connection's interpolation
        // option says.
        if (previous) {
            renderEnds(previous->interpolate(*packet, previous->timestamp, packet->timestamp), connection);
        }
        previous = packet;
    }
}

void reassemble(Input& input, Connection& connection) {
    KR28EegProcessor processor;
    while (!input.empty()) {
        const std::uint8_t control = input.byte();
        // The start and stop values go on to supply a notification as well: 0xFE takes up to 62
        // bytes and, having bit 0x40 set, also gets the chunk header.
        if (control == 0xFE) {
            processor.startRecording();
        } else if (control == 0xFF) {
            processor.stopRecording();
        }
        Bytes notification = input.take(control & 0x3F);
        if (control & 0x40) {
            // A well-formed chunk header, so that reassembly itself runs.
            notification.resize(std::max<std::size_t>(notification.size(), 9));
            notification[2] = 0x03;
            notification[3] = 0x84;
            notification[4] = 0xAA;
            notification[5] = 0xFC;
        }
        const auto record = processor.processNotification(notification.data(), static_cast<int>(notification.size()));
        // A notification need not yield a record, so the result is tested before it is rendered.
        if (record) {
            render(*makeFocusPacket(*record, connection), connection);
        }
    }
}

}  // namespace

// The first byte selects both the target, by its remainder by 6, and the connection options, by
// its bits. 0x12 is 18, so it runs the Tolvar decoder with interpolation on. Remainders 4 and 5
// both go to the focus reassembly.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs once per process, on the first input. TRACE lets the log calls of all levels pass the
    // filter, so their message code is exercised too.
    static const bool logging = [] {
        Logger::init(std::make_unique<quenza::testing::NullLogger>());
        Logger::getInstance()->setLevel(LogLevel::TRACE);
        return true;
    }();
    (void)logging;

    Input input(data, size);
    const std::uint8_t selector = input.byte();
    ConnectionOptions options;
    options.enableInterpolation = selector & 0x10;
    options.enableDcOffset = selector & 0x20;
    options.enableLsl = selector & 0x40;
    Connection connection("connected", "fuzz", "fuzz", options, std::thread(), "");

    const Bytes whole(data, data + size);
    switch (selector % 6) {
        case 0: {
            ProtocolTolvar protocol;
            decodeFrames(input, protocol, connection);
            break;
        }
        case 1: {
            ProtocolPexa protocol;
            decodeFrames(input, protocol, connection);
            break;
        }
        case 2: {
            // A counted clock instead of the real one makes an input behave the same on each run.
            // It is declared before the protocol, whose callback refers to it, and so outlives it.
            TimePoint clock = 0;
            ProtocolKR28 protocol([&clock] { return clock += 250'000; });
            decodeFrames(input, protocol, connection);
            break;
        }
        case 3: {
            // The fast float text must be the output stream's, bit pattern for bit pattern.
            for (std::size_t offset = 1; offset + 4 <= whole.size(); offset += 4) {
                const float value = frame::readF32(whole.data() + offset);
                std::ostringstream stream;
                stream << value;
                // Infinities and NaN are left out of the comparison. A mismatch traps, which the
                // fuzzer reports as a crash.
                if (std::isfinite(value) && floatText(value) != stream.str()) {
                    __builtin_trap();
                }
            }
            const ProtocolTolvar tolvar;
            const ProtocolPexa pexa;
            const ProtocolKR28 kr28;
            // Tries short prefixes of the bytes after the selector: lengths 0 and 1 both give an
            // empty one, and 15 gives 14 bytes. Skipping the first byte is possible because an
            // empty input reads selector 0 and never gets to this case.
            for (std::size_t length = 0; length <= whole.size() && length < 16; ++length) {
                const Bytes prefix(whole.begin() + 1, whole.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(length, 1)));
                for (const VeltranaProtocol* protocol : {static_cast<const VeltranaProtocol*>(&tolvar),
                                                         static_cast<const VeltranaProtocol*>(&pexa),
                                                         static_cast<const VeltranaProtocol*>(&kr28)}) {
                    (void)protocol->getCommandPacketSize(prefix);
                    (void)protocol->getCommandType(prefix);
                }
            }
            break;
        }
        default:
            reassemble(input, connection);
            break;
    }
    // The test program's callbacks keep every call; forget them per input.
    quenza::testing::RecordedCallbacks::instance().clear();
    return 0;
}
