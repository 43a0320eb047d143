/*
 * Gives a replayed measurement its name, session and numbers, and adds a capture point to its
 * profiling data.
 */
#include "replay_measurement.hpp"

#include <chrono>
#include <memory>

#include <halvex/common/literals.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/profile_data.hpp>

#include "measurement_numbering.hpp"

namespace halvex::acquisition {

void name_replayed(data::Measurement& measurement, const std::string& session, std::uint32_t video_no,
                   std::uint32_t sequence_no)
{
    // The name is built from the same three values that are stored below; changing one without the
    // other would let them disagree.
    measurement.setName(measurement_name(session, video_no, sequence_no));
    measurement.set_sessionName(session);
    measurement.set_sequenceNo(sequence_no);
    measurement.set_videoNo(video_no);
}

void mark_replayed_capture(data::Measurement& measurement, std::uint64_t number)
{
    const auto& items = measurement.getData();
    const auto profiling = items.find(common::literals::profiling_data_key);
    // A recorded profile stays and is extended; an empty list has no record to extend.
    if (profiling == items.end() || profiling->second.empty()) {
        measurement.addDataElement(common::literals::profiling_data_key,
                                   {std::make_shared<data::ProfileData>("sensorReadoutTime", number)});
    }
    // The profiling list has at least one element by now. The point carries the time of the
    // replay, not that of the recording.
    measurement.addProfilePoint("capture", std::chrono::system_clock::now());
}

}  // namespace halvex::acquisition
