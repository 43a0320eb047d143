/*
 * Collects named processing steps with their time points and writes them as a profile record. A
 * mutex guards the step list, so steps can be added while another thread reads or writes out the
 * profile.
 */
#include <halvex/data/types/profile_data.hpp>

#include "measurement_records.hpp"

namespace halvex::data {

ProfileData::ProfileData(std::string name, std::uint64_t id, std::vector<step_t> steps)
    : name_(std::move(name)), steps_(std::move(steps)), id_(id)
{
}

flatbuffers::Offset<fb::DataVectorElement> ProfileData::write(flatbuffers::FlatBufferBuilder& builder, bool,
                                                              std::string, std::string) const
{
    // Works on a snapshot, so the lock is not held during serialisation; steps added after this
    // point are absent from the record.
    const std::vector<step_t> copy = steps();
    std::vector<flatbuffers::Offset<fb::ProfileStep>> records;
    records.reserve(copy.size());
    for (const auto& [step, time] : copy) {
        // The step's string is an argument and is therefore finished before CreateProfileStep
        // opens its table.
        records.push_back(fb::CreateProfileStep(builder, builder.CreateString(step), detail::to_ns(time)));
    }
    const auto name = builder.CreateString(name_);
    const auto steps_vector = builder.CreateVector(records);
    const auto record = fb::CreateProfileData(builder, name, id_, steps_vector);
    return detail::wrap_element(builder, fb::Data_ProfileData, record.Union());
}

DataPersistancy ProfileData::getDataPersistancy() const
{
    return Permanent;
}

void ProfileData::addProcessingStep(std::string step, time_point time)
{
    std::scoped_lock lock(mutex_);
    steps_.emplace_back(std::move(step), time);
}

std::vector<ProfileData::step_t> ProfileData::steps() const
{
    // Returns a copy, because a reference would be used after the lock is released.
    std::scoped_lock lock(mutex_);
    return steps_;
}

}  // namespace halvex::data
