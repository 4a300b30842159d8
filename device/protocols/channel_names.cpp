#include "device/protocols/channel_names.hpp"

#include <array>

namespace quenza {

namespace {

std::array<std::string, MAX_EEG_CHANNELS> names(const char* prefix) {
    std::array<std::string, MAX_EEG_CHANNELS> table;
    for (std::size_t i = 0; i < MAX_EEG_CHANNELS; ++i) {
        table[i] = prefix + std::to_string(i + 1) + "RawEEG";
    }
    return table;
}

}  // namespace

const std::string& channelKey(std::size_t number) {
    // Never destroyed, like every table a closing connection reads: the exit
    // handler runs after the static objects made later than it are gone.
    static const auto& keys = *new const auto(names("ch"));
    return keys.at(number - 1);
}

const std::string& channelColumn(std::size_t number) {
    static const auto& columns = *new const auto(names("Ch"));
    return columns.at(number - 1);
}

}  // namespace quenza
