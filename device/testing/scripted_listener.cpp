/*
 * Stands in for a headset behind the Listener interface: commands are logged and answered from a
 * table of prefixes, and channel openings succeed or fail as the test sets them. The callback kept
 * by openDataChannel() is the path back, used by deliver() for a test's own bytes and for the
 * stream blocks of a scripted answer. One mutex guards the logs, the table and the callback; a
 * second one keeps whole replies apart.
 */
#include "device/testing/scripted_listener.hpp"

namespace quenza::testing {

ScriptedListener::ScriptedListener(std::shared_ptr<VeltranaProtocol> protocol) : Listener(std::move(protocol)) {
    // Waits are cut to almost nothing so that tests run fast.
    timing.rawDataWaitMs = 1;
    timing.commandPauseMs = 0;
    timing.tolvarChannelSettleMs = 0;
    timing.pollingPauseMs = 1;
    timing.pollingPausesAfterAnswer = 20;
}

// Background work has to end here, while this class's members and overrides still exist; in the
// base destructor they would already be gone.
ScriptedListener::~ScriptedListener() { stopBackgroundWork(); }

void ScriptedListener::answer(const Bytes& prefix, Answer answer) {
    std::lock_guard lock(mutex_);
    // A second answer for the same prefix replaces the first.
    answers_[prefix] = std::move(answer);
}

std::vector<Bytes> ScriptedListener::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<Bytes> ScriptedListener::sentHeads(std::size_t length) const {
    std::vector<Bytes> heads;
    for (const auto& command : sent()) {
        heads.emplace_back(command.begin(), command.begin() + static_cast<std::ptrdiff_t>(std::min(length, command.size())));
    }
    return heads;
}

bool ScriptedListener::writeToCharacteristic(const std::string& uuid, const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    written_.emplace_back(uuid, bytes);
    return true;
}

std::vector<std::pair<std::string, Bytes>> ScriptedListener::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void ScriptedListener::deliver(const Bytes& bytes) {
    DataCallback callback;
    {
        std::lock_guard lock(mutex_);
        // Copied out so that the callback runs without the mutex and may itself call sent() or
        // answer(). Before a data channel is open there is no callback and the bytes are dropped.
        callback = callback_;
    }
    if (callback) {
        callback(bytes.data(), static_cast<int>(bytes.size()));
    }
}

void ScriptedListener::deliverSplit(const Bytes& bytes, const std::vector<std::size_t>& sizes) {
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
        // Ten bytes with sizes 3 and 4 arrive as 3, 4 and then the remaining 3. Sizes beyond the
        // end are cut, and once nothing is left they deliver empty blocks.
        const std::size_t end = std::min(bytes.size(), at + size);
        deliver(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end)));
        at = end;
    }
    if (at < bytes.size()) {
        deliver(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end()));
    }
}

bool ScriptedListener::isStreamingRawData() { return streaming; }

bool ScriptedListener::openDataChannel(const std::string&, Connection& connection, DataCallback callback) {
    ++dataChannelOpenCalls;
    // The hook runs before dataChannelOpens is read, so it can still decide how this very call
    // ends.
    if (onDataChannelOpen) {
        onDataChannelOpen(connection);
    }
    if (!dataChannelOpens) {
        return false;
    }
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    return true;
}

bool ScriptedListener::openCommandChannel(Connection& connection) {
    ++commandChannelOpenCalls;
    if (onCommandChannelOpen) {
        onCommandChannelOpen(connection);
    }
    return commandChannelOpens;
}

CommandReply ScriptedListener::sendCommand(const Bytes& command) {
    // What a command without a matching prefix gets: not answered, no reply and no stream blocks.
    Answer answer{false, {}, {}};
    {
        std::lock_guard lock(mutex_);
        sent_.push_back(command);
        std::size_t best = 0;
        for (const auto& [prefix, scripted] : answers_) {
            const bool matches = prefix.size() <= command.size() &&
                                 std::equal(prefix.begin(), prefix.end(), command.begin());
            // The longest matching prefix wins: with answers for {1} and {1, 2}, the command {1,
            // 2, 3} gets the second. Equality is allowed so that an empty prefix, of length 0, can
            // serve as the default.
            if (matches && prefix.size() >= best) {
                best = prefix.size();
                answer = scripted;
            }
        }
    }
    // One serial line: a reply's blocks are never interleaved with another's.
    std::lock_guard wire(wireMutex_);
    for (const auto& block : answer.streamBlocks) {
        deliver(block);
    }
    return {answer.answered, answer.reply};
}

}  // namespace quenza::testing
