#pragma once
// The fixed waits of a live context and the pause between the trigger passes of an averaged software capture.
#include <cstdint>

namespace halvex::acquisition {

/// The "wait_time_*" settings, read once when the context is built, and the context's fixed waits. Immutable after
/// construction.
struct context_timings {
    /// Reads the settings; a negative integration time factor is logged and kept.
    context_timings();

    /// The pause in ms between the trigger passes of a capture with frames of `integration_time_ms`: the readout
    /// time and what the settings add, truncated; warns when the settings add a negative value.
    std::int64_t pass_pause_ms(double integration_time_ms) const;

    double integration_time_factor;
    double integration_time_offset;  ///< ms
    double average_count_offset;
    double debug_offset;  ///< ms
    std::int64_t readout_time_ms = 100;
    /// How long the data handler waits for a secondary device's frame.
    std::int64_t retrieval_timeout_ms = 1000;
    /// How often a thread waiting for an answer looks at the stop flag.
    std::int64_t wait_slice_ms = 10;
};

}  // namespace halvex::acquisition
