#pragma once
// The performance trace: one line per processed measurement with the steps of its profile.

#include <halvex/common/export.hpp>
#include <halvex/data/measurement.hpp>

namespace halvex::data {

/// Appends "ID;<id>;<step>;<µs since epoch>;..." for the "profiling" item of `items` to the process's trace file
/// "./<profiling_path><UTC %Y%m%d_%H%M%S>.csv", opened at the first line; nothing without such an item. Failures are
/// logged, never thrown. Thread-safe: lines never interleave.
HALVEX_EXPORT void writeProfilingRecordsToDisk(const Measurement::data_map_t& items);

}  // namespace halvex::data
