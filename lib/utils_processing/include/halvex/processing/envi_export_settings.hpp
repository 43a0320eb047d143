#pragma once
#include <halvex/common/export.hpp>

namespace halvex::processing {

/// The format settings of the ENVI exporter; it has none. Immutable.
struct HALVEX_EXPORT EnviExportSettings {};

}  // namespace halvex::processing
