#pragma once
// The first stage of the live road's data handler: the frames of every device for one trigger record.
#include <cstdint>
#include <memory>

#include <halvex/acquisition/device_map.hpp>
#include <halvex/acquisition/time_synchronizer.hpp>
#include <halvex/common/clock.hpp>
#include <halvex/computation/data_map.hpp>

#include "trigger_bases.hpp"

namespace halvex::acquisition {

/// Gathers a frame from every device for one trigger record of the primary device: the device holding the fewest
/// buffered frames first (the primary unless another camera holds fewer), the other cameras by the first frame's
/// capture time, devices without such a time by trigger id. One record at a time: the data handler's thread.
class frame_gatherer {
public:
    /// What the context's settings say while one record is gathered.
    struct conditions {
        double fps = 0.0;
        bool internal = false;  ///< internal trigger: matching tolerates a whole frame period, else 100 ms
        std::int64_t retrieval_timeout_ms = 1000;
        bool drop_partial = false;  ///< a required or primary device without a frame drops the set
    };
    /// One record's frames.
    struct gathered {
        bool first_delivered = false;      ///< the device read first gave a frame
        bool dropped = false;              ///< a required device gave none while partial sets are dropped
        computation::data_map collection;  ///< the accumulated collection plus this record's frames
        TimeSynchronizer::timestamp_map timestamps;
        TimeSynchronizer::trigger_bases bases;
        double delivered = 0.0;
        std::int32_t attempts = 0;

        bool complete() const { return first_delivered && !dropped; }
        double delivery_ratio() const { return attempts > 0 ? delivered / attempts : 0.0; }
    };

    /// The references must outlive the gatherer.
    frame_gatherer(const device_map& devices, const trigger_bases& bases, const TimeSynchronizer& synchronizer,
                   std::shared_ptr<common::Clock> clock);

    /// Fetches the frames of `trigger_id` and adds them to a copy of `accumulated`; every camera's frames older than
    /// the first frame are dropped afterwards. Failures of a device count as no frame from it (logged).
    gathered gather(std::uint64_t trigger_id, const computation::data_map& accumulated, const conditions& now) const;

private:
    const device_map& devices_;
    const trigger_bases& bases_;
    const TimeSynchronizer& synchronizer_;
    const std::shared_ptr<common::Clock> clock_;
};

}  // namespace halvex::acquisition
