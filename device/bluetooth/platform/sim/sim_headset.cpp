/*
 * Plays the headset's side of an RFCOMM link: it answers commands, streams EEG frames or a replay
 * file, and acts out the configured faults. The link reports opened and closed channels and
 * received bytes; answers and frames go back through link_. Each change of channel or mode ends in
 * updateStreaming, which starts or stops a chain of ticks on queue_. Generation counters let
 * callbacks already queued recognise that their link or stream is over. Those callbacks hold a
 * plain this pointer, so the headset must outlive them, and no lock guards the state, so calls
 * must not overlap.
 */
#include "device/bluetooth/platform/sim/sim_headset.hpp"

#include <bit>
#include <ctime>
#include <fstream>
#include <iterator>

#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/logging/log.hpp"

namespace quenza::sim {
namespace {

using std::chrono::milliseconds;

// At normal speed one tick covers 5 frames of a KR28, or 1.25 of the other models, so some ticks
// there send one frame and some two.
constexpr int TICK_MS = 10;
// Frames per block when unpaced, and the most a late tick catches up at once.
constexpr std::uint64_t UNPACED_BLOCK_FRAMES = 64;
constexpr std::uint64_t MAX_FRAMES_PER_TICK = 2000;

constexpr std::uint8_t STATUS_OK = 0x00;
// Tolvar and Pexa direct replies: F6 <command> F1.
constexpr std::uint8_t DIRECT_REPLY = 0xF6;
constexpr std::uint8_t DIRECT_OK = 0xF1;

// A KR28 RFCOMM reply: FF 04 00 <payload length> 09 9A 03 <id> <payload>.
Bytes kr28Reply(std::uint8_t identifier, const Bytes& payload) {
    // The length byte counts the payload alone. A battery of 80 gives FF 04 00 02 09 9A 03 14 00
    // 50.
    Bytes reply{0xFF, 0x04, 0x00, static_cast<std::uint8_t>(payload.size()), 0x09, 0x9A, 0x03, identifier};
    reply.insert(reply.end(), payload.begin(), payload.end());
    return reply;
}

void appendU32(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

bool isVersionCommand(const Bytes& command) {
    // Looks only at bytes 4 to 7; the first four are not compared.
    return command.size() >= 8 && command[4] == 0x00 && command[5] == 0x1D && command[6] == 0x00 && command[7] == 0x05;
}

}  // namespace

// random_ reads the seed from config_, because the parameter has been moved from by then. This
// needs config_ to be declared before random_ in the class.
Headset::Headset(DeviceConfig config, HeadsetLink& link, SerialQueue& queue)
    : config_(std::move(config)), link_(link), queue_(queue), random_(config_.seed) {
    clockSeconds_ = static_cast<std::uint32_t>(std::time(nullptr));
    // Elapsed time is taken from the steady clock, so a later change of the computer's time does
    // not move the headset's clock.
    clockSetAt_ = std::chrono::steady_clock::now();
}

std::uint8_t Headset::serviceChannel() const {
    return config_.model == Model::KR28 ? config_.commandChannel : config_.serialChannel;
}

bool Headset::hasChannel(std::uint8_t channelId) const {
    if (config_.model == Model::KR28) {
        return channelId == config_.commandChannel || channelId == KR28_DATA_CHANNEL;
    }
    return channelId == config_.serialChannel;
}

void Headset::channelOpened(RfcommChannelHandle channel, std::uint8_t channelId) {
    // Only the first channel brings the link up; a second one joins the same link and starts no
    // further drop timer.
    if (!linkUp_) {
        linkUp_ = true;
        ++linkGeneration_;
        // Generations count from 1, so with droppedLinks at 2 the first and second links drop and
        // the third stays.
        const bool drops = config_.droppedLinks == 0 || linkGeneration_ <= static_cast<std::uint64_t>(config_.droppedLinks);
        if (config_.faults.linkDropAfterMs > 0 && drops) {
            const std::uint64_t generation = linkGeneration_;
            queue_.after(milliseconds(config_.faults.linkDropAfterMs), [this, generation] {
                // The timer may fire after its link has closed and another has come up; the
                // generation check keeps it from dropping the newer one.
                if (linkUp_ && generation == linkGeneration_) {
                    log::debug("Simulated headset " + config_.address + ": link dropped");
                    link_.dropLink(config_.address);
                }
            });
        }
    }
    // The single channel of a Tolvar or Pexa is kept as the data channel, so commandChannel_ stays
    // empty for them.
    if (config_.model == Model::KR28 && channelId == config_.commandChannel) {
        commandChannel_ = channel;
    } else {
        dataChannel_ = channel;
    }
    if (config_.faults.commandChannelResetMs > 0 && channelId == serviceChannel()) {
        const std::uint32_t reason = config_.faults.resetForWantOfKey ? RFCOMM_ERROR_NOT_AUTHENTICATED : RFCOMM_SUCCESS;
        queue_.after(milliseconds(config_.faults.commandChannelResetMs), [this, channel, reason] {
            // Does nothing if this channel has been closed in the meantime.
            if (channel == commandChannel_ || channel == dataChannel_) {
                log::debug("Simulated headset " + config_.address + ": command channel reset");
                link_.resetChannel(channel, reason);
            }
        });
    }
    // Has to follow the assignment above, since the decision to stream looks at dataChannel_.
    updateStreaming();
}

void Headset::channelClosed(RfcommChannelHandle channel) {
    if (channel == commandChannel_) {
        commandChannel_ = NO_RFCOMM_CHANNEL;
    }
    if (channel == dataChannel_) {
        dataChannel_ = NO_RFCOMM_CHANNEL;
    }
    if (commandChannel_ == NO_RFCOMM_CHANNEL && dataChannel_ == NO_RFCOMM_CHANNEL) {
        // The link is idle: the headset forgets the host's session settings.
        linkUp_ = false;
        // eegEnabled_ is kept, so on the next link a KR28 whose EEG was on needs only the raw mode
        // command to stream again.
        rawMode_ = false;
    }
    updateStreaming();
}

// Each call must bring one whole command from its first byte, as nothing is kept between calls. A
// KR28 ignores whatever arrives on its data channel.
void Headset::received(RfcommChannelHandle channel, const Bytes& bytes) {
    if (config_.model == Model::KR28) {
        if (channel == commandChannel_) {
            handleKr28Command(channel, bytes);
        }
        return;
    }
    if (channel == dataChannel_) {
        handleSerialCommand(channel, bytes);
    }
}

void Headset::reply(RfcommChannelHandle channel, std::uint8_t identifier, Bytes bytes) {
    // Only the answer is held back. The handlers change state themselves, so a silent 0x60 still
    // switches EEG on.
    if (config_.faults.silentCommands.count(identifier) != 0) {
        return;
    }
    if (config_.faults.replyDelayMs > 0) {
        // The command has already taken effect when the delay begins, so frames can arrive before
        // the delayed answer to the command that started them.
        queue_.after(milliseconds(config_.faults.replyDelayMs),
                     [this, channel, bytes = std::move(bytes)] { link_.send(channel, bytes); });
        return;
    }
    link_.send(channel, bytes);
}

// Expects six bytes at the given position: seconds as four bytes, low byte first, then a signed
// offset in minutes. A shorter command leaves the clock as it was.
void Headset::setClock(const Bytes& command, std::size_t at) {
    if (command.size() < at + 6) {
        return;
    }
    clockSeconds_ = static_cast<std::uint32_t>(command[at]) | static_cast<std::uint32_t>(command[at + 1]) << 8 |
                    static_cast<std::uint32_t>(command[at + 2]) << 16 | static_cast<std::uint32_t>(command[at + 3]) << 24;
    // The cast to 16 bits restores the sign: C4 FF is 0xFFC4, which becomes -60.
    clockOffsetMinutes_ = static_cast<std::int16_t>(command[at + 4] | command[at + 5] << 8);
    clockSetAt_ = std::chrono::steady_clock::now();
}

// Writes the same six-byte layout that setClock reads. Only whole seconds count: a clock set to
// 1000 and read 2.5 seconds later gives 1002.
Bytes Headset::clockBytes() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - clockSetAt_);
    Bytes bytes;
    appendU32(bytes, clockSeconds_ + static_cast<std::uint32_t>(elapsed.count()));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(clockOffsetMinutes_) & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(clockOffsetMinutes_) >> 8));
    return bytes;
}

void Headset::handleKr28Command(RfcommChannelHandle channel, const Bytes& command) {
    // Tested first because this command carries 00 1D 00 where the others carry 09 9A 03, so the
    // check below would discard it.
    if (isVersionCommand(command)) {
        Bytes version = kr28Reply(0x05, Bytes(config_.firmware.begin(), config_.firmware.end()));
        // kr28Reply wrote the usual 09 9A 03 here. The version answer repeats the command's own
        // bytes instead, and its payload is the firmware text without a leading status byte.
        version[4] = 0x00;
        version[5] = 0x1D;
        version[6] = 0x00;
        reply(channel, 0x05, std::move(version));
        return;
    }
    if (command.size() < 8 || command[0] != 0xFF || command[4] != 0x09 || command[5] != 0x9A || command[6] != 0x03) {
        return;  // not a command of this headset: no answer
    }
    const std::uint8_t identifier = command[7];
    // A missing argument becomes 0xFF, which the on/off commands below treat as off, like any
    // value other than 0x01.
    const std::uint8_t argument = command.size() > 8 ? command[8] : 0xFF;
    switch (identifier) {
        case 0x14:  // battery level
            reply(channel, identifier, kr28Reply(identifier, {STATUS_OK, static_cast<std::uint8_t>(config_.battery)}));
            break;
        case 0x1E:  // connected hosts
            reply(channel, identifier,
                  kr28Reply(identifier, {STATUS_OK, 0x00, static_cast<std::uint8_t>(config_.hosts)}));
            break;
        case 0x32: {  // get clock
            Bytes payload{STATUS_OK};
            const Bytes clock = clockBytes();
            payload.insert(payload.end(), clock.begin(), clock.end());
            reply(channel, identifier, kr28Reply(identifier, payload));
            break;
        }
        case 0x31:  // update clock, six payload bytes
            // The clock is set before the answer is built, so the answer carries the new time.
            setClock(command, 8);
            {
                Bytes payload{STATUS_OK};
                const Bytes clock = clockBytes();
                payload.insert(payload.end(), clock.begin(), clock.end());
                reply(channel, identifier, kr28Reply(identifier, payload));
            }
            break;
        case 0x49:  // get EEG mode
            reply(channel, identifier, kr28Reply(identifier, {STATUS_OK, eegEnabled_ ? std::uint8_t{1} : std::uint8_t{0}}));
            break;
        case 0x60:  // EEG on or off
            eegEnabled_ = argument == 0x01;
            reply(channel, identifier, kr28Reply(identifier, {STATUS_OK}));
            // Called after the reply so that, without a reply delay, the answer is sent before the
            // first frame.
            updateStreaming();
            break;
        case 0x41:  // raw mode on or off
            rawMode_ = argument == 0x01;
            reply(channel, identifier, kr28Reply(identifier, {STATUS_OK}));
            updateStreaming();
            break;
        default:
            break;  // unknown commands go unanswered, as on the headset
    }
}

void Headset::handleSerialCommand(RfcommChannelHandle channel, const Bytes& command) {
    // Needs F7 and a command byte; anything else goes unanswered.
    if (command.size() < 2 || command[0] != 0xF7) {
        return;
    }
    const std::uint8_t identifier = command[1];
    switch (identifier) {
        case 0x01:  // update clock
            setClock(command, 2);
            reply(channel, identifier, {DIRECT_REPLY, identifier, DIRECT_OK});
            break;
        case 0x02: {  // get clock
            Bytes bytes{DIRECT_REPLY, identifier, DIRECT_OK};
            const Bytes clock = clockBytes();
            bytes.insert(bytes.end(), clock.begin(), clock.end());
            reply(channel, identifier, std::move(bytes));
            break;
        }
        case 0x05: {  // battery, percent as a float
            Bytes bytes{DIRECT_REPLY, identifier, DIRECT_OK};
            // A battery of 80 is 80.0f, so the answer reads F6 05 F1 00 00 A0 42.
            appendU32(bytes, std::bit_cast<std::uint32_t>(static_cast<float>(config_.battery)));
            reply(channel, identifier, std::move(bytes));
            break;
        }
        default:
            break;
    }
}

void Headset::updateStreaming() {
    // A KR28 streams on its data channel once EEG and raw mode are on; a Tolvar
    // or Pexa streams as soon as its channel is open.
    const bool wanted = dataChannel_ != NO_RFCOMM_CHANNEL &&
                        (config_.model != Model::KR28 || (eegEnabled_ && rawMode_));
    // Acts only on a change, so it can be called after every event: repeating a command that is
    // already in force does not restart the stream.
    if (wanted && !streaming_) {
        startStream(dataChannel_);
    } else if (!wanted && streaming_) {
        stopStream();
    }
}

void Headset::startStream(RfcommChannelHandle) {
    streaming_ = true;
    const std::uint64_t generation = ++streamGeneration_;
    streamStart_ = std::chrono::steady_clock::now();
    framesDue_ = 0;
    framesSent_ = 0;
    // A new generator with the same seed makes each stream begin with the same frames and with the
    // counter at 0. The random source for faults is not reset and runs on from stream to stream.
    generator_ = std::make_unique<FrameGenerator>(config_.model, config_.seed, config_.contact);
    replayPosition_ = 0;
    // The file is read once and kept for later streams. One that cannot be read leaves no bytes
    // and is not tried again, so the stream ends at its first tick.
    if (!config_.replay.empty() && !replayLoaded_) {
        std::ifstream file(config_.replay, std::ios::binary);
        if (!file) {
            log::info("Simulated headset " + config_.address + ": cannot read replay file " + config_.replay);
        }
        replay_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        replayLoaded_ = true;
    }
    queue_.async([this, generation] { tick(generation); });
}

void Headset::stopStream() {
    streaming_ = false;
    ++streamGeneration_;  // a tick already queued finds itself outdated
}

// Returns false only when the replay is used up. A dropped frame returns true with nothing added,
// so the caller still counts it as due.
bool Headset::nextBlock(Bytes& out) {
    const std::size_t length = frameLength(config_.model);
    if (!config_.replay.empty()) {
        if (replayPosition_ >= replay_.size()) {
            return false;
        }
        // Frame-sized pieces only set the pace: the bytes are not examined, the last piece may be
        // shorter, and the drop and corruption faults do not apply to a replay.
        const std::size_t take = std::min(length, replay_.size() - replayPosition_);
        out.insert(out.end(), replay_.begin() + static_cast<std::ptrdiff_t>(replayPosition_),
                   replay_.begin() + static_cast<std::ptrdiff_t>(replayPosition_ + take));
        replayPosition_ += take;
        return true;
    }
    Bytes frame = generator_->next();
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    // The frame was generated before this test, so a dropped one leaves a gap in the KR28's
    // counter. With the rate at 0 no random number is drawn.
    if (config_.faults.dropFrames > 0.0 && chance(random_) < config_.faults.dropFrames) {
        return true;  // made and lost on the air
    }
    if (config_.faults.corruptBytes > 0.0) {
        // Starts at 1 because an exclusive or with 0 would leave the byte unchanged.
        std::uniform_int_distribution<int> flip(1, 255);
        for (auto& byte : frame) {
            if (chance(random_) < config_.faults.corruptBytes) {
                byte = static_cast<std::uint8_t>(byte ^ flip(random_));
            }
        }
    }
    out.insert(out.end(), frame.begin(), frame.end());
    ++framesSent_;
    return true;
}

void Headset::tick(std::uint64_t generation) {
    // Ends an outdated chain of ticks. Without the generation check, a stop and quick restart
    // would leave two chains feeding the same stream.
    if (!streaming_ || generation != streamGeneration_) {
        return;
    }
    std::uint64_t target = 0;
    if (config_.speed <= 0.0) {
        target = framesDue_ + UNPACED_BLOCK_FRAMES;
    } else {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - streamStart_).count();
        // The total since the stream began, not a count per tick, so late ticks and rounding do
        // not add up: one second of Pexa at speed 2 gives 250 frames.
        target = static_cast<std::uint64_t>(seconds * frameRate(config_.model) * config_.speed);
        // Frames beyond the cap are not lost; later ticks still find them due.
        target = std::min(target, framesDue_ + MAX_FRAMES_PER_TICK);
    }
    Bytes block;
    bool ended = false;
    while (framesDue_ < target) {
        if (!nextBlock(block)) {
            ended = true;
            break;
        }
        ++framesDue_;
    }
    // Empty when no frame was due yet or when all of them were dropped.
    if (!block.empty()) {
        link_.send(dataChannel_, block);
    }
    // No further tick is queued. With the channel still open, the next updateStreaming call that
    // wants a stream begins the replay again from its first byte.
    if (ended) {
        // The replay is over: the stream stops, the channel stays open.
        streaming_ = false;
        return;
    }
    if (config_.speed <= 0.0) {
        // Queues itself again instead of looping, so that commands and closes waiting on the queue
        // get their turn between blocks.
        queue_.async([this, generation] { tick(generation); });
    } else {
        queue_.after(milliseconds(TICK_MS), [this, generation] { tick(generation); });
    }
}

}  // namespace quenza::sim
