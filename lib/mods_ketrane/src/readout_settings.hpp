#pragma once
#include <cstdint>
#include <optional>

namespace halvex::mods::ketrane::detail {
/// The settings of the line readout, read once per process and shared by every worker.
struct ReadoutSettings {
    double offset_x = 0;  ///< "ketrane_fintune_offset_x": added to the position coordinate
    double offset_y = 0;  ///< "ketrane_fintune_offset_y": added to the line coordinate
    std::uint32_t il_pos_min = 0;
    std::uint32_t il_pos_max = 99999;
    std::uint32_t threshold = 0;  ///< over-illuminated at or above
    std::optional<int> select;    ///< one offset across the line instead of the whole window
    bool truncate = true;         ///< clip window totals in sum mode
};

/// The process's readout settings; the first call reads them, with `first_max_value` as the threshold's default.
/// Every call until the fine-tuning offsets have passed their check logs them and throws exception_invalid_value
/// when either exceeds 2.01 in magnitude. Thread-safe.
const ReadoutSettings& readout_settings(std::uint16_t first_max_value);
}  // namespace halvex::mods::ketrane::detail
