#pragma once
// IData: the interface of every data item of a measurement, and its persistence classes.

#include <string>

#include <flatbuffers/flatbuffers.h>

#include <halvex/common/export.hpp>
#include <halvex/data/fb/measurement_generated.h>
#include <halvex/data/types/foreign_delete.hpp>

namespace halvex::data {

/// Which items a measurement writer stores.
enum DataPersistancy : int {
    Permanent = 0,  ///< always stored
    Derived = 1,    ///< stored only when a full export is asked for
    Transient = 2,  ///< never stored
};

/// A data item of a measurement. Its kind is told by its dynamic type (cast to IGenericData, IProcData, ...).
class HALVEX_EXPORT IData : public ForeignDelete {
public:
    /// Adds the item to `builder` and returns the offset of the DataVectorElement that wraps it. `fragmented` asks
    /// for bulk data in a side file named `name` in directory `folder` instead of inline.
    virtual flatbuffers::Offset<fb::DataVectorElement> write(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                             std::string name, std::string folder) const = 0;
    virtual DataPersistancy getDataPersistancy() const = 0;
};

}  // namespace halvex::data
