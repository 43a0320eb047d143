#pragma once
// SessionRefData: an item naming a reference stored in a session file.

#include <cstdint>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/data/types/meta_data.hpp>

namespace halvex::data {

/// Name, session-file path, capture time (ns since the epoch) and index among all references of that session
/// file. Immutable after construction.
class HALVEX_EXPORT SessionRefData : public IMetaData {
public:
    SessionRefData(std::string name, std::string session_path, std::int64_t time_ns, std::uint64_t index);

    flatbuffers::Offset<fb::DataVectorElement> write(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                     std::string name, std::string folder) const override;
    DataPersistancy getDataPersistancy() const override;

    const std::string& get_name() const noexcept { return name_; }
    const std::string& get_path() const noexcept { return path_; }
    std::int64_t get_time() const noexcept { return time_ns_; }
    std::uint64_t get_index() const noexcept { return index_; }

private:
    std::string name_;
    std::string path_;
    std::int64_t time_ns_;
    std::uint64_t index_;
};

}  // namespace halvex::data
