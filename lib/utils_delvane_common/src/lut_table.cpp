/*
 * Explicitly instantiates GenericData for mutable and const lut_data_t.
 */
#include <halvex/delvane_common/lut_table.hpp>

namespace halvex::data {
template class GenericData<::halvex::delvane_common::lut_data_t>;
template class GenericData<const ::halvex::delvane_common::lut_data_t>;
}  // namespace halvex::data
