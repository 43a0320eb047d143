// Built without the race check's access records, as the kernels of libvurex.so, the tools and the benchmarks are.
#include "counter_kernels.hpp"
#include "test_kernels.hpp"

namespace halvex_cuda::testing {
namespace {
struct unrecorded_build {
};
}  // namespace

void launch_increment_counter_unrecorded(unsigned int* out, unsigned int n, bool mended, cudaStream_t stream)
{
    launch_increment_static_counter<unrecorded_build>(out, n, mended, stream);
}

}  // namespace halvex_cuda::testing
