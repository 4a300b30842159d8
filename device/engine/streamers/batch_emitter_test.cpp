/*
 * Drives BatchEmitter with scripted packets and checks order, back-pressure and failures. The
 * render functions steer the timing or throw on chosen rows, and a collecting sink records what
 * comes out. Results are compared in full only after the emitter is destroyed, since its
 * destructor emits what still waits and joins the threads.
 */
#include "device/engine/streamers/batch_emitter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "device/engine/streamers/testing/scripted_packet.hpp"
#include "device/protocols/testing/recording_logger.hpp"

namespace quenza {
namespace {

using namespace std::chrono_literals;
using testing::RecordingLogger;

// The second packet is the same in each batch, so a text such as "4;x;" shows that both packets
// were rendered and in which order.
PacketBatch batchOf(const std::string& row) { return PacketBatch{testing::rowPacket(row), testing::rowPacket("x")}; }

std::string rowsOf(const PacketBatch& batch) {
    std::string rows;
    for (const auto& packet : batch) {
        // The cast is unchecked: only batches made of scripted packets may come here.
        rows += std::static_pointer_cast<testing::ScriptedPacket>(packet)->row + ";";
    }
    return rows;
}

// Collects the emitted texts.
struct Emitted {
    std::mutex mutex;
    std::vector<std::string> texts;

    BatchTextSink sink() {
        // The function keeps a pointer to this object, so an Emitted must outlive the emitter that
        // uses its sink.
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            texts.push_back(text);
        };
    }
};

TEST(BatchEmitter, TextsLeaveInPushOrderEvenWhenLaterBatchesRenderFaster) {
    RecordingLogger::install();
    Emitted emitted;
    std::vector<std::string> pushed;
    {
        BatchEmitter emitter(
            [](const PacketBatch& batch) {
                const std::string rows = rowsOf(batch);
                // stoi stops at the first ";", so "12;x;" reads as 12.
                if (std::stoi(rows) % 3 == 0) {
                    std::this_thread::sleep_for(2ms);  // the next batch, on the other thread, finishes first
                }
                return rows;
            },
            emitted.sink());
        for (int i = 0; i < 60; ++i) {
            emitter.push(batchOf(std::to_string(i)));
            pushed.push_back(std::to_string(i) + ";x;");
        }
        // Destroyed with batches still waiting: they are all emitted first.
    }
    EXPECT_EQ(emitted.texts, pushed);
}

TEST(BatchEmitter, AProducerWaitsOnceTheWaitingBatchesAreAllTaken) {
    RecordingLogger::install();
    Emitted emitted;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto emitter = std::make_unique<BatchEmitter>(
        [&](const PacketBatch& batch) {
            const std::string rows = rowsOf(batch);
            if (rows == "0;x;") {
                released.wait();  // every later text waits for this one
            }
            return rows;
        },
        emitted.sink());

    // Room for one batch per render thread and the waiting ones; the one after blocks.
    constexpr std::size_t room = BatchEmitter::renderThreads + BatchEmitter::maxWaitingBatches;
    std::atomic<std::size_t> accepted{0};
    auto producer = std::async(std::launch::async, [&] {
        // Seven pushes against room for six: batch 0 is held in rendering, batch 1 waits for its
        // turn on the other thread and four fill the queue. The last push has to block.
        for (std::size_t i = 0; i <= room; ++i) {
            emitter->push(batchOf(std::to_string(i)));
            ++accepted;
        }
    });
    EXPECT_EQ(producer.wait_for(200ms), std::future_status::timeout);
    // Less or equal, since a slow machine may not have taken all six when the wait ends.
    EXPECT_LE(accepted.load(), room);
    EXPECT_TRUE(emitted.texts.empty());

    // The order matters: the release lets the blocked push finish, and the producer must be done
    // before the emitter it uses is destroyed.
    release.set_value();
    producer.get();
    emitter.reset();
    ASSERT_EQ(emitted.texts.size(), room + 1);
    for (std::size_t i = 0; i <= room; ++i) {
        EXPECT_EQ(emitted.texts[i], std::to_string(i) + ";x;");
    }
}

TEST(BatchEmitter, AFailingBatchIsLoggedAndDroppedAndTheNextStillGoes) {
    auto& logger = RecordingLogger::install();
    Emitted emitted;
    {
        BatchEmitter emitter(
            [](const PacketBatch& batch) {
                // One batch fails while rendering and another while being emitted. The third gets
                // out only if both failures pass the turn on.
                if (rowsOf(batch) == "bad;x;") {
                    throw std::runtime_error("render failed");
                }
                return rowsOf(batch);
            },
            [&](const std::string& text) {
                if (text == "refused;x;") {
                    throw std::runtime_error("shell gone");
                }
                emitted.sink()(text);
            });
        for (const char* row : {"bad", "refused", "good"}) {
            emitter.push(batchOf(row));
        }
    }
    EXPECT_EQ(emitted.texts, (std::vector<std::string>{"good;x;"}));
    const auto lines = logger.messages();
    for (const char* line : {"Exception in streamer::sendBatch: render failed",
                             "Exception in streamer::sendBatch: shell gone"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

}  // namespace
}  // namespace quenza
