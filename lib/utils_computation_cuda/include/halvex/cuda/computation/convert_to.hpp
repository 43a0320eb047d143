#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/memory_factory.hpp>

namespace halvex::cuda::computation {
// The launchers, one per pair of element types: queue output[i] = input[i] converted, for i below n, on
// `output_stream` after it has waited for the work queued so far on `input_stream` (no wait for one stream), and
// return without waiting for the GPU. A factor of exactly 1 converts alone (integers keep low bits, floating values
// truncate toward zero into 0 ... 4294967295 before that, nearest float, exact double); any other factor, NaN
// included, multiplies in single precision after a conversion to float, so a double output carries single
// precision. Pointers are device pointers to n elements each. The launch's status stays in the runtime's last-error
// slot. Throws exception_cuda_general_failure when the stream wait fails.
HALVEX_EXPORT void convert_uint8_t_to_uint8_t(const std::uint8_t* input, std::uint8_t* output, unsigned int n,
                                              float factor, cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint8_t_to_uint16_t(const std::uint8_t* input, std::uint16_t* output, unsigned int n,
                                               float factor, cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint8_t_to_uint32_t(const std::uint8_t* input, std::uint32_t* output, unsigned int n,
                                               float factor, cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint8_t_to_float(const std::uint8_t* input, float* output, unsigned int n, float factor,
                                            cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint8_t_to_double(const std::uint8_t* input, double* output, unsigned int n, float factor,
                                             cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint16_t_to_uint8_t(const std::uint16_t* input, std::uint8_t* output, unsigned int n,
                                               float factor, cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint16_t_to_uint16_t(const std::uint16_t* input, std::uint16_t* output, unsigned int n,
                                                float factor, cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint16_t_to_uint32_t(const std::uint16_t* input, std::uint32_t* output, unsigned int n,
                                                float factor, cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint16_t_to_float(const std::uint16_t* input, float* output, unsigned int n, float factor,
                                             cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint16_t_to_double(const std::uint16_t* input, double* output, unsigned int n, float factor,
                                              cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint32_t_to_uint8_t(const std::uint32_t* input, std::uint8_t* output, unsigned int n,
                                               float factor, cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint32_t_to_uint16_t(const std::uint32_t* input, std::uint16_t* output, unsigned int n,
                                                float factor, cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint32_t_to_uint32_t(const std::uint32_t* input, std::uint32_t* output, unsigned int n,
                                                float factor, cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint32_t_to_float(const std::uint32_t* input, float* output, unsigned int n, float factor,
                                             cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_uint32_t_to_double(const std::uint32_t* input, double* output, unsigned int n, float factor,
                                              cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_float_to_uint8_t(const float* input, std::uint8_t* output, unsigned int n, float factor,
                                            cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_float_to_uint16_t(const float* input, std::uint16_t* output, unsigned int n, float factor,
                                             cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_float_to_uint32_t(const float* input, std::uint32_t* output, unsigned int n, float factor,
                                             cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_float_to_float(const float* input, float* output, unsigned int n, float factor,
                                          cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_float_to_double(const float* input, double* output, unsigned int n, float factor,
                                           cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_double_to_uint8_t(const double* input, std::uint8_t* output, unsigned int n, float factor,
                                             cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_double_to_uint16_t(const double* input, std::uint16_t* output, unsigned int n, float factor,
                                              cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_double_to_uint32_t(const double* input, std::uint32_t* output, unsigned int n, float factor,
                                              cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_double_to_float(const double* input, float* output, unsigned int n, float factor,
                                           cudaStream_t input_stream, cudaStream_t output_stream);
HALVEX_EXPORT void convert_double_to_double(const double* input, double* output, unsigned int n, float factor,
                                            cudaStream_t input_stream, cudaStream_t output_stream);

namespace impl {
/// The GPU route of convertTo for an input in GPU-optimised memory: a new buffer of U with the input's dimensions
/// in GPU-optimised memory, layout RowColumnChannel, converted on its own stream; null when the input's element type
/// is none of the five. Throws exception_invalid_argument for 2^32 - 524288 elements or more (the kernels count in
/// 32 bits and stride by 524288), and what buffer creation and the stream wait throw.
template <typename U>
HALVEX_EXPORT std::shared_ptr<halvex::data::IGenericData>
convert_on_gpu(const std::shared_ptr<const halvex::data::IGenericData>& input, float factor);

/// Waits for the work queued on `stream`; a failure is reported through cudaAssert at `file` and `line` (not
/// ending the process). Kept in the library, so that this header needs no CUDA runtime header.
HALVEX_EXPORT void synchronize_stream(cudaStream_t stream, const char* file, int line);
}  // namespace impl

/// A new buffer of element type U holding each element of `input` times `factor`. An input in GPU-optimised memory
/// of one of the five element types (mutable or read-only) is converted on the GPU as the launchers above do,
/// queued on the result's stream, and the result returned without waiting; the result is null for any other element
/// type. An input in other memory is converted on the host by the input's own conversion (OpenCV's rounding and
/// saturation), in memory of its type, after the work queued on a managed input's stream has run. Throws
/// exception_invalid_argument "convertTo called without input data!" for a null input, and as impl::convert_on_gpu and
/// the host conversion do.
template <typename U>
std::shared_ptr<halvex::data::IGenericData> convertTo(std::shared_ptr<const halvex::data::IGenericData> input,
                                                      float factor)
{
    if (!input) {
        throw common::exception_invalid_argument(std::string("convertTo called without input data!"), 1);
    }
    const halvex::data::MemoryType memory = input->getMemoryType();
    if (memory == halvex::data::CudaOptimized) {
        return impl::convert_on_gpu<U>(input, factor);
    }
    if (memory == halvex::data::CudaManaged) {
        // Managed memory hands the host its pointer at once: the host conversion must not read the input while work
        // queued on its stream may still write it.
        impl::synchronize_stream(input->get_cuda_stream(),
                                 "lib/utils_computation_cuda/include/halvex/cuda/computation/convertTo", __LINE__);
    }
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = memory;
    if constexpr (std::is_same_v<U, unsigned char>) {
        return input->convert_to_uint8(args, factor);
    } else if constexpr (std::is_same_v<U, unsigned short>) {
        return input->convert_to_uint16(args, factor);
    } else if constexpr (std::is_same_v<U, unsigned int>) {
        return input->convert_to_uint32(args, factor);
    } else if constexpr (std::is_same_v<U, float>) {
        return input->convert_to_float(args, factor);
    } else {
        static_assert(std::is_same_v<U, double>, "an element type of the GPU operations");
        return input->convert_to_double(args, factor);
    }
}
}  // namespace halvex::cuda::computation
