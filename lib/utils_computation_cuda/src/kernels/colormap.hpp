#pragma once
// Launch of the colour maps: one kernel per map, input type T and output type U (colormap_kernels.hpp), compiled in
// one source per T (colormap_<T>.cu).
#include <cuda_runtime.h>

namespace halvex::cuda::computation::kernels {

/// The colour maps, numbered as ColorMapType numbers them (<halvex/cuda/computation/colormap.hpp>, which kernel
/// sources cannot include); the host side checks that the two agree.
enum class colormap_kind : int {
    gray = 0,
    gray_inverted = 1,
    hot = 2,
    red_yellow = 3,
    jet = 4,
    hsv = 5,
    ndvi = 6
};

/// Queues the colouring of `pixels` (= dims.x * dims.y, below 1431655766) input values into red, green and blue at
/// out[dims.z * p ...] on stream: one thread per pixel, 256-thread blocks; nothing for no pixel. `lower` and `range`
/// normalise a value, `maximum` is a full channel. Pointers are device pointers.
template <class T, class U>
void launch_colormap(colormap_kind kind, const T* in, U* out, dim3 dims, float range, T lower, float maximum,
                     unsigned int pixels, cudaStream_t stream);

}  // namespace halvex::cuda::computation::kernels
