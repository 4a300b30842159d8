// The shell's check of a KR28 batch text before it is handed to the page:
// nlohmann's accept with the separate UTF-8 pass it used to take, accept
// alone, and checkJsonText. The batch is about a third of a second of one
// KR28 at 500 Hz, as the library's emitter hands it over.
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/device_api/packet_batch_json.hpp"
#include "device/protocols/protocol_kr28_data_packet.hpp"
#include "src/window/json_text_check.hpp"
#include "src/app/text_conversion.hpp"

namespace {

using namespace quenza;
using Clock = std::chrono::steady_clock;

// 150 packets at 500 a second make 0.3 seconds.
constexpr int PACKETS_PER_BATCH = 150;
constexpr int ROUNDS = 2000;

// The fixed seed gives the same batch on each start, so the three checks and repeated runs of one
// build see the same text. The wide spread of the channel values gives numbers of varying length
// and both signs.
std::string kr28Batch() {
    std::mt19937 random(28);
    std::normal_distribution<float> eeg(0.0f, 20000.0f);
    std::uniform_real_distribution<float> reference(1000.0f, 3000.0f);
    std::vector<std::shared_ptr<Packet>> batch;
    for (int i = 0; i < PACKETS_PER_BATCH; ++i) {
        auto packet = std::make_shared<ProtocolKR28DataPacket>();
        packet->timestamp = 1'700'000'000'000'000 + i * 2000;
        packet->elapsed = i * 2000;
        packet->counter = static_cast<std::uint8_t>(i);
        packet->lslCumulativeCounter = static_cast<std::uint32_t>(i);
        packet->csvCumulativeCounter = static_cast<std::uint32_t>(i);
        packet->featureStatus = 1;
        packet->ref = reference(random);
        packet->drl = reference(random);
        for (auto& channel : packet->channels) channel = eeg(random);
        batch.push_back(std::move(packet));
    }
    return packetBatchJson(batch);
}

// Averages the wall time over all rounds. The caller sets allValid to true beforehand; a single
// refusal turns it false for good.
template <typename Check>
double microsecondsPerBatch(const std::string& text, Check check, bool& allValid) {
    const auto start = Clock::now();
    for (int round = 0; round < ROUNDS; ++round) {
        // The check stands on the left, so it still runs after an earlier refusal and each round
        // does the full work.
        allValid = check(text) && allValid;
    }
    const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
    return spent.count() / ROUNDS;
}

}  // namespace

int main() {
    const std::string text = kr28Batch();
    std::printf("KR28 batch: %d packets, %zu bytes; %d rounds each\n", PACKETS_PER_BATCH, text.size(), ROUNDS);
    // Lambdas without captures convert to plain function pointers, so the three checks are called
    // in the same way and carry the same call cost.
    const struct {
        const char* name;
        bool (*check)(const std::string&);
    } checks[] = {
        {"utf-8 pass + nlohmann accept", [](const std::string& t) { return app::isValidUtf8(t) && nlohmann::json::accept(t); }},
        {"nlohmann accept", [](const std::string& t) { return nlohmann::json::accept(t); }},
        {"checkJsonText", [](const std::string& t) { return window::checkJsonText(t) == window::JsonTextCheck::Valid; }},
    };
    bool failed = false;
    for (const auto& each : checks) {
        bool allValid = true;
        const double micros = microsecondsPerBatch(text, each.check, allValid);
        // Bytes per microsecond equal megabytes per second: 60,000 bytes in 100 us are 600 MB/s.
        std::printf("%-30s %9.1f us per batch %9.1f MB/s\n", each.name, micros,
                    static_cast<double>(text.size()) / micros);
        if (!allValid) {
            std::fprintf(stderr, "%s refused the batch\n", each.name);
            failed = true;
        }
    }
    // A refused batch makes the program fail, since the time of a check that rejects valid text
    // says nothing.
    return failed ? 1 : 0;
}
