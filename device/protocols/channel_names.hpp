#pragma once

#include <cstddef>
#include <string>

namespace quenza {

// EEG channels are numbered from 1; models have at most 12.
inline constexpr std::size_t MAX_EEG_CHANNELS = 12;

// "ch<n>RawEEG", the keyed-data name of channel n (1 .. 12).
const std::string& channelKey(std::size_t number);
// "Ch<n>RawEEG", the recording-file column of channel n (1 .. 12).
const std::string& channelColumn(std::size_t number);

}  // namespace quenza
