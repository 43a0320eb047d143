#pragma once
// IMetaData: the base of the metadata items.

#include <halvex/common/export.hpp>
#include <halvex/data/types/data.hpp>

namespace halvex::data {

/// Metadata items (strings, camera information, references, point spectra, profiling data); adds no operation.
class HALVEX_EXPORT IMetaData : public IData {};

}  // namespace halvex::data
