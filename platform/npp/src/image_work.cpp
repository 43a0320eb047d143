#include "image_work.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <halvex_cuda/control.hpp>

namespace halvex_npp::detail {

NppStatus check_size(NppiSize size) noexcept
{
    return size.width <= 0 || size.height <= 0 ? NPP_SIZE_ERROR : NPP_SUCCESS;
}

NppStatus check_device(const void* data, std::size_t bytes) noexcept
{
    if (data == nullptr) {
        return NPP_NULL_POINTER_ERROR;
    }
    // The work reads the memory on the host here; on a device a host pointer or a short block faults, so both are
    // refused before anything is queued. The whole range must lie in one block: two neighbouring blocks are no image.
    if (!halvex_cuda::device_block_holds(data, std::max<std::size_t>(bytes, 1))) {
        return NPP_CUDA_KERNEL_EXECUTION_ERROR;
    }
    return NPP_SUCCESS;
}

NppStatus check_image(const void* data, int step, NppiSize size, std::size_t pixel_bytes) noexcept
{
    if (data == nullptr) {
        return NPP_NULL_POINTER_ERROR;
    }
    if (auto status = check_size(size); status != NPP_SUCCESS) {
        return status;
    }
    if (step <= 0 || static_cast<std::size_t>(step) < static_cast<std::size_t>(size.width) * pixel_bytes) {
        return NPP_STEP_ERROR;
    }
    const std::size_t bytes = static_cast<std::size_t>(step) * (static_cast<std::size_t>(size.height) - 1) +
                              size.width * pixel_bytes;
    return check_device(data, bytes);
}

NppStatus queue_on(const NppStreamContext& ctx, std::function<void()> work) noexcept
{
    auto job = std::make_unique<std::function<void()>>(std::move(work));
    const cudaError_t status = cudaLaunchHostFunc(
        ctx.hStream,
        [](void* data) {
            std::unique_ptr<std::function<void()>> queued(static_cast<std::function<void()>*>(data));
            (*queued)();
        },
        job.get());
    if (status != cudaSuccess) {
        (void)cudaGetLastError();
        return NPP_CUDA_KERNEL_EXECUTION_ERROR;
    }
    job.release();  // the queued function owns it now
    return NPP_SUCCESS;
}

}  // namespace halvex_npp::detail
