#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/engine/listener.hpp"

namespace quenza::testing {

// A transport for listener tests: replays scripted command answers, records
// every command in order, and delivers byte blocks through the data callback
// the listener registered (from the test thread or right after a command, the
// way a single-channel headset answers in its data stream).
class ScriptedListener final : public Listener {
public:
    struct Answer {
        bool answered = true;
        Bytes reply;                     // handed back by sendCommand
        std::vector<Bytes> streamBlocks;  // delivered through the data callback after the write
    };

    explicit ScriptedListener(std::shared_ptr<VeltranaProtocol> protocol);
    ~ScriptedListener() override;

    // Answers every command that begins with `prefix` (the longest prefix wins);
    // unscripted commands get no answer.
    void answer(const Bytes& prefix, Answer answer);
    std::vector<Bytes> sent() const;
    // Commands sent so far, each cut to its first `length` bytes.
    std::vector<Bytes> sentHeads(std::size_t length) const;

    void deliver(const Bytes& bytes);
    // Delivers `bytes` in blocks of the given sizes (the rest as a last block).
    void deliverSplit(const Bytes& bytes, const std::vector<std::size_t>& sizes);

    bool isStreamingRawData() override;
    bool closeAllTransportChannels() override { return true; }
    bool openDataChannel(const std::string& deviceId, Connection& connection, DataCallback callback) override;
    CommandReply sendCommand(const Bytes& command) override;
    bool openCommandChannel(Connection& connection) override;
    // Records the bytes written and answers true.
    bool writeToCharacteristic(const std::string& uuid, const Bytes& bytes) override;
    std::vector<std::pair<std::string, Bytes>> written() const;

    bool commandChannelOpens = true;
    bool dataChannelOpens = true;
    bool streaming = false;
    // Runs inside the channel opens, to simulate a detach arriving meanwhile.
    std::function<void(Connection&)> onCommandChannelOpen;
    std::function<void(Connection&)> onDataChannelOpen;
    int commandChannelOpenCalls = 0;
    int dataChannelOpenCalls = 0;

private:
    mutable std::mutex mutex_;
    std::mutex wireMutex_;
    std::map<Bytes, Answer> answers_;
    std::vector<Bytes> sent_;
    std::vector<std::pair<std::string, Bytes>> written_;
    DataCallback callback_;
};

}  // namespace quenza::testing
