// Prints how many recording rows per second the CSV streamer writes: KR28
// packets handed in as fast as one producer can, the writer thread writing
// while they arrive, and the stop's flush writing the rest. Also the rate of
// the rendering alone, to tell the two costs apart.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/connection/connection.hpp"
#include "device/engine/streamers/csv_streamer.hpp"
#include "device/protocols/protocol_kr28_data_packet.hpp"

namespace {

// All packets are built before any clock starts, so allocating them costs neither rate anything.
// Elapsed time rises by 2000 per packet: the default million ends at 999,999 * 2000 =
// 1,999,998,000, which still fits an int.
std::vector<std::shared_ptr<quenza::Packet>> kr28Packets(int count) {
    std::vector<std::shared_ptr<quenza::Packet>> packets;
    packets.reserve(static_cast<std::size_t>(count));
    const quenza::TimePoint start = quenza::now();
    for (int i = 0; i < count; ++i) {
        auto packet = std::make_shared<quenza::ProtocolKR28DataPacket>();
        packet->timestamp = start + i * 2000;
        packet->elapsed = i * 2000;
        // The cast wraps at 256, so packet 256 carries counter 0 again while the cumulative
        // counter below goes on to 256.
        packet->counter = static_cast<std::uint8_t>(i);
        packet->csvCumulativeCounter = static_cast<std::uint32_t>(i);
        packet->ref = 1.25f * static_cast<float>(i % 97);
        packet->drl = -0.5f * static_cast<float>(i % 89);
        for (std::size_t c = 0; c < packet->channels.size(); ++c) {
            // Values differ by packet and by channel, so the rows have mixed signs and lengths: a
            // remainder of 0 gives -3000.0, one of 999 about 9333.25.
            packet->channels[c] = 12.3456f * static_cast<float>((i + static_cast<int>(c)) % 1000) - 3000.0f;
        }
        packets.push_back(std::move(packet));
    }
    return packets;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Set before any time is turned into text, so that local-time conversions agree on every
    // machine.
    setenv("TZ", "UTC", 1);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    // mkdtemp writes the folder's final name over the X characters, so this has to be a writable
    // array.
    char folder[] = "/tmp/quenza-csv-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    const auto packets = kr28Packets(rows);
    for (const bool interpolation : {false, true}) {
        quenza::ConnectionOptions options;
        options.enableInterpolation = interpolation;
        quenza::Connection connection("recording", "dev", "KR28", options, std::thread(), "");

        const auto renderStart = std::chrono::steady_clock::now();
        std::size_t bytes = 0;
        for (const auto& packet : packets) {
            // The extra byte stands for the line break. Summing the sizes also gives each rendered
            // string a use, and the sum yields the average row size printed below.
            bytes += packet->toCSV(connection).size() + 1;
        }
        const double renderSeconds = seconds(renderStart);

        const std::string path = std::string(folder) + "/rows-" + (interpolation ? "on" : "off") + ".csv";
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t written = 0;
        {
            quenza::CSVStreamer streamer(path, connection);
            for (const auto& packet : packets) {
                streamer.handlePacket(packet);
            }
            // Read before the stop, so it covers only the handing over; rows may still be waiting
            // for the writer thread.
            const double handSeconds = seconds(start);
            connection.setStatus("stopped");
            streamer.flush();
            // Read after the flush, so the rows it wrote are in the count.
            written = streamer.getPacketsWritten();
            std::printf("interpolation %s: %d packets handed in at %.0f packets/s\n", interpolation ? "on " : "off",
                        rows, rows / handSeconds);
        }
        // The streamer's scope has closed, so the total also holds what its destructor costs.
        const double totalSeconds = seconds(start);
        std::printf("interpolation %s: %llu rows (%.0f bytes each) written at %.0f rows/s; rendering alone %.0f rows/s\n",
                    interpolation ? "on " : "off", static_cast<unsigned long long>(written),
                    static_cast<double>(bytes) / rows, static_cast<double>(written) / totalSeconds, rows / renderSeconds);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
