#pragma once
// ProfileData: the processing profile of a measurement.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/types/meta_data.hpp>

namespace halvex::data {

/// A named, ordered list of (step name, time point) entries and a 64-bit identifier. Thread-safe: steps may be
/// added from any thread.
class HALVEX_EXPORT ProfileData : public IMetaData {
public:
    using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
    using step_t = std::pair<std::string, time_point>;

    explicit ProfileData(std::string name, std::uint64_t id = 0, std::vector<step_t> steps = {});

    flatbuffers::Offset<fb::DataVectorElement> write(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                     std::string name, std::string folder) const override;
    DataPersistancy getDataPersistancy() const override;

    /// Appends one step.
    void addProcessingStep(std::string step, time_point time);
    /// A copy of the steps in insertion order.
    std::vector<step_t> steps() const;
    const std::string& get_name() const noexcept { return name_; }
    std::uint64_t get_id() const noexcept { return id_; }

private:
    std::string name_;
    mutable std::mutex mutex_;  // guards steps_
    std::vector<step_t> steps_;
    std::uint64_t id_;
};

}  // namespace halvex::data
