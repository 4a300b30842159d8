#pragma once

namespace quenza {

// Which of the listener's two set-ups attaches a model over RFCOMM.
enum class SetUpFamily {
    // No set-up runs: the start fails.
    None,
    // A command channel beside the data channel; the headset's device count,
    // battery and firmware are checked and its replies come back on the
    // command channel (KR28).
    CommandChannel,
    // Commands and data share the data channel; the battery is polled and the
    // clock and battery replies are picked out of the data stream (Tolvar, Pexa).
    SharedChannel,
};

// What the engine does differently per headset model. Each model's protocol
// holds its own; the engine asks for them instead of naming the model.
struct ModelTraits {
    SetUpFamily setUp = SetUpFamily::None;
    // Attached over Bluetooth Low Energy, the model streams metrics through
    // the metric listener instead of RFCOMM (KR28).
    bool metricModeOverBle = false;
};

// The traits of a protocol that no model has: no set-up, RFCOMM only.
inline constexpr ModelTraits NO_MODEL_TRAITS{};

}  // namespace quenza
