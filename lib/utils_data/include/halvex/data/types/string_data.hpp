#pragma once
// StringData: a text item of a measurement.

#include <string>

#include <halvex/common/export.hpp>
#include <halvex/data/types/meta_data.hpp>

namespace halvex::data {

/// One text. Permanent while `persistent`, else Derived. Immutable after construction.
class HALVEX_EXPORT StringData : public IMetaData {
public:
    explicit StringData(std::string text, bool persistent = true);

    flatbuffers::Offset<fb::DataVectorElement> write(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                     std::string name, std::string folder) const override;
    DataPersistancy getDataPersistancy() const override;

    const std::string& get_string() const noexcept { return text_; }
    bool persistent() const noexcept { return persistent_; }

private:
    bool persistent_;
    std::string text_;
};

}  // namespace halvex::data
