#pragma once
// Launch of the spectral-angle labelling: one kernel per input type T and output type U (correlation.cu).
#include <cuda_runtime.h>

namespace halvex::cuda::computation::kernels {

/// What the labelling of one call needs besides the buffers.
template <class U>
struct angle_labelling {
    const float* reference;  ///< device address of the normalised reference, indexed by band
    float reference_norm;    ///< norm of the normalised reference over the window
    unsigned int first_band;
    unsigned int last_band;  ///< inclusive; below first_band the window is empty
    float angle_limit;       ///< radians; an angle at most this far matches
    U match;
    U nomatch;
};

/// Queues the labelling of the in_dims.x x in_dims.y pixels of `in` (in_dims.z bands each) into `labels` on stream:
/// 256-thread blocks, one thread per pixel; nothing for an image without pixels. Pointers are device pointers; the
/// window lies inside in_dims.z and the reference, and the cube holds fewer than 2^32 - 255 elements. The launch
/// status stays in the runtime's last-error slot.
template <class T, class U>
void launch_correlation_sam(const T* in, U* labels, dim3 in_dims, const angle_labelling<U>& labelling,
                            cudaStream_t stream);

}  // namespace halvex::cuda::computation::kernels
