// The band-range kernels for float input: 5 output types x 9 statistics.
#include "element_types.hpp"
#include "range_kernels.hpp"

namespace halvex::cuda::computation::kernels {

HALVEX_FOR_EACH_OUTPUT_TYPE(HALVEX_RANGE_LAUNCH, float)

}  // namespace halvex::cuda::computation::kernels
