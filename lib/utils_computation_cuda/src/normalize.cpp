/*
 * Rescales an image in place on its own CUDA stream, either around a mean value or from its
 * measured minimum and maximum. Both ways first describe the buffer as a single-channel NPP image
 * whose channels are folded into the columns, so a statistic covers all channels together. The
 * mean stays in device memory, where the kernel picks it up, and the host need not wait for it.
 * The minimum and maximum are brought back to the host, which waits for them and computes the
 * kernel's factor itself. NPP's typed functions are reached through overloads chosen by the
 * element pointer.
 */
#include <halvex/cuda/computation/normalize.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include <cuda_runtime.h>
#include <halvex_cuda/element_conversion.hpp>
#include <npp.h>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/data/npp_context.hpp>

#include "element_count.hpp"
#include "element_dispatch.hpp"
#include "kernels/normalize.hpp"
#include "stream_temporary.hpp"

namespace halvex::cuda::computation {
namespace {
using halvex::data::GenericData;

constexpr const char* file_text = "lib/utils_computation_cuda/src/kernels/normalize";
constexpr const char* type_refusal = "Invalid data type in normalize kernel!";
constexpr const char* size_refusal = "CUDA image normalization cannot process data - Buffer too large!";

/// The buffer as NPP sees it, one single-channel image of columns x channels elements by rows, and as the kernels
/// see it.
struct geometry {
    // Width is in elements, not pixels, with the channels folded in.
    NppiSize roi;
    // Bytes from one row to the next; rows are packed without padding.
    int step;
    // Columns, rows and channels kept apart for the kernels.
    dim3 dims;
    std::uint32_t count;
};

/// Throws exception_invalid_argument when NPP's int sizes or the kernels' 32-bit counts cannot hold the buffer.
template <typename T>
geometry geometry_of(const GenericData<T>& data)
{
    // The first value refused, so the largest accepted one, 2^31 - 1, still fits NPP's int.
    constexpr std::uint64_t int_limit = std::uint64_t{1} << 31;
    const std::uint32_t count = detail::checked_element_count(data, size_refusal);
    // Row length in bytes: 640 columns of 3 float channels give 640 * 3 * 4 = 7680, against a
    // width of 1920 elements.
    const std::uint32_t step = detail::checked_element_count({data.getColumns(), data.getChannels(), sizeof(T)},
                                                             size_refusal, int_limit);
    const std::uint32_t rows = detail::checked_element_count({data.getRows()}, size_refusal, int_limit);
    const auto columns = static_cast<unsigned int>(data.getColumns());
    const auto channels = static_cast<unsigned int>(data.getChannels());
    // For a non-empty buffer columns * channels cannot wrap, since the step check has already held
    // the same product times sizeof(T) below 2^31.
    return {NppiSize{static_cast<int>(columns * channels), static_cast<int>(rows)}, static_cast<int>(step),
            dim3(columns, rows, channels), count};
}

// NPP's mean and min/max by element type.
NppStatus mean_scratch_size(const Npp8u*, NppiSize roi, std::size_t* bytes, const NppStreamContext& ctx)
{
    // The unnamed pointer only selects the overload and is not read. The size is written to host
    // memory, so the scratch buffer can be allocated before the mean itself is queued.
    return nppiMeanGetBufferHostSize_8u_C1R_Ctx(roi, bytes, ctx);
}
NppStatus mean_scratch_size(const Npp16u*, NppiSize roi, std::size_t* bytes, const NppStreamContext& ctx)
{
    return nppiMeanGetBufferHostSize_16u_C1R_Ctx(roi, bytes, ctx);
}
NppStatus mean_scratch_size(const Npp16s*, NppiSize roi, std::size_t* bytes, const NppStreamContext& ctx)
{
    return nppiMeanGetBufferHostSize_16s_C1R_Ctx(roi, bytes, ctx);
}
NppStatus mean_scratch_size(const Npp32f*, NppiSize roi, std::size_t* bytes, const NppStreamContext& ctx)
{
    return nppiMeanGetBufferHostSize_32f_C1R_Ctx(roi, bytes, ctx);
}
// Here mean is a device address: NPP writes the double there as work of the context's stream, and
// the host cannot read it directly. The scratch must have the size reported for the same type and
// region.
NppStatus mean_of(const Npp8u* data, int step, NppiSize roi, Npp8u* scratch, Npp64f* mean, const NppStreamContext& ctx)
{
    return nppiMean_8u_C1R_Ctx(data, step, roi, scratch, mean, ctx);
}
NppStatus mean_of(const Npp16u* data, int step, NppiSize roi, Npp8u* scratch, Npp64f* mean, const NppStreamContext& ctx)
{
    return nppiMean_16u_C1R_Ctx(data, step, roi, scratch, mean, ctx);
}
NppStatus mean_of(const Npp16s* data, int step, NppiSize roi, Npp8u* scratch, Npp64f* mean, const NppStreamContext& ctx)
{
    return nppiMean_16s_C1R_Ctx(data, step, roi, scratch, mean, ctx);
}
NppStatus mean_of(const Npp32f* data, int step, NppiSize roi, Npp8u* scratch, Npp64f* mean, const NppStreamContext& ctx)
{
    return nppiMean_32f_C1R_Ctx(data, step, roi, scratch, mean, ctx);
}
// Minimum and maximum cover three types; there is no signed 16-bit overload, which matches the
// type list of normalizeMinMaxInPlace.
NppStatus min_max_scratch_size(const Npp8u*, NppiSize roi, std::size_t* bytes, const NppStreamContext& ctx)
{
    return nppiMinMaxGetBufferHostSize_8u_C1R_Ctx(roi, bytes, ctx);
}
NppStatus min_max_scratch_size(const Npp16u*, NppiSize roi, std::size_t* bytes, const NppStreamContext& ctx)
{
    return nppiMinMaxGetBufferHostSize_16u_C1R_Ctx(roi, bytes, ctx);
}
NppStatus min_max_scratch_size(const Npp32f*, NppiSize roi, std::size_t* bytes, const NppStreamContext& ctx)
{
    return nppiMinMaxGetBufferHostSize_32f_C1R_Ctx(roi, bytes, ctx);
}
// Both results go to device memory, each as one element of the image's own type.
NppStatus min_max_of(const Npp8u* data, int step, NppiSize roi, Npp8u* low, Npp8u* high, Npp8u* scratch,
                     const NppStreamContext& ctx)
{
    return nppiMinMax_8u_C1R_Ctx(data, step, roi, low, high, scratch, ctx);
}
NppStatus min_max_of(const Npp16u* data, int step, NppiSize roi, Npp16u* low, Npp16u* high, Npp8u* scratch,
                     const NppStreamContext& ctx)
{
    return nppiMinMax_16u_C1R_Ctx(data, step, roi, low, high, scratch, ctx);
}
NppStatus min_max_of(const Npp32f* data, int step, NppiSize roi, Npp32f* low, Npp32f* high, Npp8u* scratch,
                     const NppStreamContext& ctx)
{
    return nppiMinMax_32f_C1R_Ctx(data, step, roi, low, high, scratch, ctx);
}

/// `upper` held within 1e-5 ... limit; NaN gives 1e-5.
double clamped_upper(double upper, double limit)
{
    constexpr double lowest = 1e-5;
    // With a limit of 255, 300 gives 255 and -4 gives 1e-5. NaN fails both comparisons and so ends
    // at the lower bound.
    if (upper > limit) {
        return limit;
    }
    return upper > lowest ? upper : lowest;
}

// Measures the extremes on the device, waits for them, then queues the rescaling with a factor
// computed on the host. The wait makes this path block the caller, unlike the scaled one.
template <typename T>
void normalize_min_max(const std::shared_ptr<GenericData<T>>& data, cudaStream_t stream, double lower, double upper)
{
    if (data->length() == 0) {
        return;  // NPP refuses empty images
    }
    const geometry g = geometry_of(*data);
    const NppStreamContext ctx = common::cuda::getNppContext(stream);
    auto* device = static_cast<T*>(data->memory()->get_mutable_device());
    std::size_t scratch_bytes = 0;
    min_max_scratch_size(device, g.roi, &scratch_bytes, ctx);
    // Both live on the data's stream, so the host's wait for the pair covers the statistics.
    const auto scratch = detail::stream_bound_buffer<unsigned char>(scratch_bytes, 1, 1, stream);
    // Element 0 receives the minimum and element 1 the maximum, so one transfer fetches both.
    const auto extremes = detail::stream_bound_buffer<T>(2, 1, 1, stream);
    auto* extremes_device = static_cast<T*>(extremes->memory()->get_mutable_device());
    min_max_of(device, g.step, g.roi, extremes_device, extremes_device + 1,
               static_cast<Npp8u*>(scratch->memory()->get_mutable_device()), ctx);
    // Has to come before the host reads below: until the stream has finished the statistics and
    // the pair is copied back, the host side holds no result.
    extremes->synchronize(true);
    const auto* extremes_host = static_cast<const T*>(extremes->memory()->get_const());
    const T lowest = extremes_host[0];
    const T highest = extremes_host[1];

    // Float images share the 16-bit ceiling of 65535; only bytes are held to 255.
    const double u = clamped_upper(upper, std::is_same_v<T, unsigned char> ? 255.0 : 65535.0);
    float spread = 0.0f;
    if constexpr (std::is_floating_point_v<T>) {
        spread = highest - lowest;
    } else {
        // Subtracted as int, which holds every 8 and 16 bit value exactly, and only then made a
        // float.
        spread = static_cast<float>(static_cast<int>(highest) - static_cast<int>(lowest));
    }
    // Output width over input spread: bytes from 50 to 200 with lower 0 and upper 255 give 255 /
    // 150 = 1.7. The width is formed in double and rounded to float before the division.
    const float factor = halvex_cuda::round_to_float(u - lower) / spread;
    kernels::launch_normalize_min_max(device, g.dims, static_cast<float>(lowest), factor, g.count, stream);
}
}  // namespace

// A negative mean asks for the mean to be measured; any other value is used as given. The float is
// widened exactly to the double that the kernel reads from device memory.
void normalizeInPlaceScaled(std::shared_ptr<halvex::data::IGenericData> data, float target, float mean, float max)
{
    using scaled_types = detail::element_types<unsigned char, unsigned short, float, short>;
    const bool scaled = detail::visit_mutable<scaled_types>(data, [&](auto typed) {
        using T = detail::element_of<decltype(typed)>;
        impl::normalizeInPlaceHelper<T>(std::move(typed), target, static_cast<double>(mean), max);
    });
    // No listed type matched, so nothing was queued. Here that is an error, whereas the min/max
    // variant passes over some types silently.
    if (!scaled) {
        throw common::exception_cast_error(translate(type_refusal), 1);
    }
}

// Null data is accepted and does nothing. The element type decides between work, a refusal and no
// effect.
void normalizeMinMaxInPlace(std::shared_ptr<halvex::data::IGenericData> data, double lower, double upper)
{
    if (!data) {
        return;
    }
    const cudaStream_t stream = data->get_cuda_stream();
    using min_max_types = detail::element_types<unsigned char, unsigned short, float>;
    const bool normalized = detail::visit_mutable<min_max_types>(
        data, [&](auto typed) { normalize_min_max(typed, stream, lower, upper); });
    if (normalized) {
        return;
    }
    // These two types are refused by name, so the caller learns that the image was not changed.
    if (std::dynamic_pointer_cast<GenericData<unsigned int>>(data)) {
        throw common::exception_not_implemented(
            std::string("CUDA image normalization not implemented for 32 bit unsigned!"), 1);
    }
    if (std::dynamic_pointer_cast<GenericData<double>>(data)) {
        throw common::exception_not_implemented(
            std::string("CUDA image normalization not implemented for double precision floating point!"), 1);
    }
    // Signed 16-bit data, other element types and read-only views are left as they are.
}

namespace impl {
// Both branches leave the mean in the same device cell, so one kernel serves a measured and a
// given mean. The cell must be filled before the launch, and being on the same stream keeps that
// order without a host wait.
template <typename T>
void normalizeInPlaceHelper(std::shared_ptr<GenericData<T>> data, float target, double mean, float max)
{
    if (data->length() == 0) {
        return;  // NPP refuses empty images
    }
    const geometry g = geometry_of(*data);
    const cudaStream_t stream = data->get_cuda_stream();
    const NppStreamContext ctx = common::cuda::getNppContext(stream);
    // Freed on the stream on every exit, after the kernel that reads it.
    detail::stream_temporary<double> mean_cell(1, stream, file_text);
    auto* device = static_cast<T*>(data->memory()->get_mutable_device());
    // NaN is not below zero and therefore takes the upload branch as a given mean.
    if (mean < 0.0) {
        std::size_t scratch_bytes = 0;
        mean_scratch_size(device, g.roi, &scratch_bytes, ctx);
        // Bound to the data's stream: the pool must not hand its block out before the queued mean has read it.
        const auto scratch = detail::stream_bound_buffer<unsigned char>(scratch_bytes, 1, 1, stream);
        mean_of(device, g.step, g.roi, static_cast<Npp8u*>(scratch->memory()->get_mutable_device()), mean_cell.get(),
                ctx);
    } else {
        // The source is a local variable, which is pageable memory: the runtime copies it to a
        // staging buffer before the call returns, so the copy does not depend on this function's
        // frame.
        common::cuda::cudaAssert(
            cudaMemcpyAsync(mean_cell.get(), &mean, sizeof(double), cudaMemcpyHostToDevice, stream), file_text,
            __LINE__, false);
    }
    kernels::launch_normalize_scaled(device, mean_cell.get(), target, g.dims, max, g.count, stream);
    // Comes after the launch, since the kernel still needs the cell.
    mean_cell.release();
}

// The same four types as scaled_types above. A new type needs an entry in both places and its own
// pair of mean overloads.
template HALVEX_EXPORT void normalizeInPlaceHelper<unsigned char>(std::shared_ptr<GenericData<unsigned char>>, float,
                                                                  double, float);
template HALVEX_EXPORT void normalizeInPlaceHelper<unsigned short>(std::shared_ptr<GenericData<unsigned short>>, float,
                                                                   double, float);
template HALVEX_EXPORT void normalizeInPlaceHelper<float>(std::shared_ptr<GenericData<float>>, float, double, float);
template HALVEX_EXPORT void normalizeInPlaceHelper<short>(std::shared_ptr<GenericData<short>>, float, double, float);
}  // namespace impl
}  // namespace halvex::cuda::computation
