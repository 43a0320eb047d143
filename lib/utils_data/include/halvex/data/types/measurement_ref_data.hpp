#pragma once
// MeasurementRefData: an item naming a reference stored as its own measurement file.

#include <cstdint>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/data/types/meta_data.hpp>

namespace halvex::data {

/// Name (file name without extension), containing folder (may be empty) and capture time (ns since the epoch) of
/// a reference measurement. Immutable after construction.
class HALVEX_EXPORT MeasurementRefData : public IMetaData {
public:
    MeasurementRefData(std::string name, std::string folder, std::int64_t time_ns);

    flatbuffers::Offset<fb::DataVectorElement> write(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                     std::string name, std::string folder) const override;
    DataPersistancy getDataPersistancy() const override;

    const std::string& get_name() const noexcept { return name_; }
    const std::string& get_folder() const noexcept { return folder_; }
    std::int64_t get_time() const noexcept { return time_ns_; }

private:
    std::string name_;
    std::string folder_;
    std::int64_t time_ns_;
};

}  // namespace halvex::data
