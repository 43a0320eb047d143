#pragma once
#include <cstdint>
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::userplugin {
/// Refuses operands that a selection over `condition` would read past: each of `lower` and `upper` must have the
/// condition's columns and rows or be 1 x 1, and hold at least `result_channels` channels. Throws
/// exception_invalid_argument "Select operands must have the condition's columns and rows or be a single value!"
/// or "Select operands must have as many channels as the result!". Shared by the GPU and the CPU selection.
HALVEX_EXPORT void check_select_operands(const halvex::data::IGenericData& condition,
                                         const halvex::data::IGenericData& lower,
                                         const halvex::data::IGenericData& upper, std::uint64_t result_channels);

/// Queues the selection on the result's CUDA stream and returns without waiting: for every pixel of `condition`,
/// each channel k of `result` takes channel k of `upper` where channel 0 of the condition is above `threshold` or not
/// a number, else channel k of `lower`; a 1 x 1 operand gives its values to every pixel. The result's stream first
/// waits for the streams of lower, upper and condition. An 8-bit condition compares with the threshold rounded half
/// up and clamped to 0 ... 255 (NaN: 0).
/// Throws exception_cast_error_dynamic "Select kernel got invalid input data type!" (condition neither float nor
/// 8-bit), "Select kernel got invalid result data type!" (result not float), "Select kernel got invalid operand data
/// type!" (lower or upper not float); exception_invalid_argument for a result of other columns or rows than the
/// condition, operands refused by check_select_operands, or a condition of 2^32 - 255 elements or more; the memory
/// layer's exception_implementation_error for host memory; exception_cuda_general_failure when the runtime fails.
HALVEX_EXPORT void runSelectKernel(std::shared_ptr<halvex::data::IGenericData> condition,
                                   std::shared_ptr<halvex::data::IGenericData> lower,
                                   std::shared_ptr<halvex::data::IGenericData> upper,
                                   std::shared_ptr<halvex::data::IGenericData> result, float threshold);

/// `threshold` as the 8-bit value an 8-bit condition is compared with: below 0 gives 0, above 255 gives 255, NaN
/// gives 0, otherwise the integer part of threshold + 0.5.
HALVEX_EXPORT unsigned char select_threshold_8u(float threshold) noexcept;
}  // namespace halvex::cuda::userplugin
