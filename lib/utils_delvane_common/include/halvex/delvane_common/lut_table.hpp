#pragma once
// The cubalize look-up table as a typed buffer: {cube columns, rows, wavelengths} of lut_data_t. It lives only in
// memory: the buffer refuses to be stored, converted or viewed as a matrix, since its elements are no numbers.
#include <halvex/data/types/generic_data.hpp>
#include <halvex/delvane_common/lut_data.hpp>

namespace halvex::delvane_common {
/// The table as the builders write it.
using lut_table = ::halvex::data::GenericData<lut_data_t>;
/// The read-only table the manager keeps and the processors read.
using lut_table_const = ::halvex::data::GenericData<const lut_data_t>;
}  // namespace halvex::delvane_common

namespace halvex::data {
// Compiled once, in the library that owns the element type.
extern template class GenericData<::halvex::delvane_common::lut_data_t>;
extern template class GenericData<const ::halvex::delvane_common::lut_data_t>;
}  // namespace halvex::data
