#pragma once
// What the session replay context does to a replayed measurement before it hands it out.
#include <cstdint>
#include <string>

#include <halvex/data/fwd.hpp>

namespace halvex::acquisition {

/// Gives `measurement` the name, session name and numbers of a fresh capture.
void name_replayed(data::Measurement& measurement, const std::string& session, std::uint32_t video_no,
                   std::uint32_t sequence_no);

/// Makes sure `measurement` has a profiling item, a new "sensorReadoutTime" record carrying `number` unless the
/// recording brought one along, then adds the point "capture" at the current time.
void mark_replayed_capture(data::Measurement& measurement, std::uint64_t number);

}  // namespace halvex::acquisition
