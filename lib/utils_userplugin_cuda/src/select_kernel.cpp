/*
 * Picks, pixel by pixel, between two float operands according to whether a condition lies above a
 * threshold, and queues that work on the result's stream. The entry point settles the element
 * types first, then shapes and counts, and only then asks for device pointers, so a refused
 * argument queues nothing. One template serves float and 8-bit conditions; for the latter the
 * threshold is first turned into a byte. An operand of one pixel is passed to the kernel with a
 * zero size, which makes it serve the whole image.
 */
#include <halvex/cuda/userplugin/select_kernel.hpp>

#include <cmath>
#include <string>

#include <cuda_runtime.h>

#include <halvex/common/exceptions.hpp>

#include "display_mean.hpp"
#include "kernels/select.hpp"

namespace halvex::cuda::userplugin {
namespace {
using halvex::data::GenericData;
using halvex::data::IGenericData;

constexpr const char* input_refusal = "Select kernel got invalid input data type!";
constexpr const char* result_refusal = "Select kernel got invalid result data type!";
constexpr const char* operand_refusal = "Select kernel got invalid operand data type!";
constexpr const char* result_size_refusal = "Select kernel got a result of other columns or rows than its condition!";
constexpr const char* count_refusal = "Select kernel cannot process data - Buffer too large!";

// Channels are left out on purpose of the test: a 1 x 1 operand with three channels holds one
// value per result channel.
bool single_value(const IGenericData& operand)
{
    return operand.getColumns() == 1 && operand.getRows() == 1;
}

/// The kernel's size of an operand: {0, 0, 0} marks one whose values serve every pixel.
dim3 operand_size(const IGenericData& operand)
{
    if (single_value(operand)) {
        return dim3(0, 0, 0);
    }
    return dim3(static_cast<unsigned int>(operand.getColumns()), static_cast<unsigned int>(operand.getRows()),
                static_cast<unsigned int>(operand.getChannels()));
}

// Unlike operand_size, this keeps a 1 x 1 item as {1, 1, channels}, because condition and result
// are indexed by their real extents. The casts lose nothing once checked_count has accepted the
// item.
dim3 size_of(const IGenericData& item)
{
    return dim3(static_cast<unsigned int>(item.getColumns()), static_cast<unsigned int>(item.getRows()),
                static_cast<unsigned int>(item.getChannels()));
}

// A null operand is refused here as well, which lets the later shape checks dereference both
// operands.
std::shared_ptr<GenericData<float>> float_operand(const std::shared_ptr<IGenericData>& operand)
{
    auto typed = std::dynamic_pointer_cast<GenericData<float>>(operand);
    if (!typed) {
        throw common::exception_cast_error_dynamic(std::string(operand_refusal), 1);
    }
    return typed;
}

// `C` types both the condition and the threshold, so the kernel compares like with like. The
// caller must have converted the threshold and checked all sizes.
template <typename C>
void queue_select(const GenericData<C>& condition, const GenericData<float>& lower, const GenericData<float>& upper,
                  GenericData<float>& result, C threshold)
{
    const cudaStream_t stream = result.get_cuda_stream();
    // Device pointers first: bringing a host copy over is queued on the operand's own stream, which the waits cover.
    const auto* lower_device = static_cast<const float*>(lower.memory()->get_const_device());
    const auto* upper_device = static_cast<const float*>(upper.memory()->get_const_device());
    const auto* condition_device = static_cast<const C*>(condition.memory()->get_const_device());
    auto* result_device = static_cast<float*>(result.memory()->get_mutable_device());
    detail::wait_for_inputs(stream, {&lower, &upper, &condition});
    kernels::launch_select(condition_device, lower_device, upper_device, result_device, size_of(condition),
                           operand_size(lower), operand_size(upper), size_of(result), threshold, stream);
}
}  // namespace

void check_select_operands(const IGenericData& condition, const IGenericData& lower, const IGenericData& upper,
                           std::uint64_t result_channels)
{
    // A 1 x 1 operand is excused from the size rule but not from the channel rule. For a
    // three-channel result, 1 x 1 x 3 passes and 1 x 1 x 1 is refused; surplus channels are
    // accepted.
    for (const IGenericData* operand : {&lower, &upper}) {
        const bool condition_size = operand->getColumns() == condition.getColumns() &&
                                    operand->getRows() == condition.getRows();
        if (!condition_size && !single_value(*operand)) {
            throw common::exception_invalid_argument(
                std::string("Select operands must have the condition's columns and rows or be a single value!"), 1);
        }
        if (operand->getChannels() < result_channels) {
            throw common::exception_invalid_argument(
                std::string("Select operands must have as many channels as the result!"), 1);
        }
    }
}

unsigned char select_threshold_8u(float threshold) noexcept
{
    if (!(threshold >= 0.0F)) {  // also NaN
        return 0;
    }
    // Exactly 255 passes on to the last line, where floor(255.5) still gives 255, so the cast
    // stays in range.
    if (threshold > 255.0F) {
        return 255;
    }
    // 127.4 gives 127 and 127.5 gives 128. The sum is made in double because in float the largest
    // value below 0.5 would round up to 1 instead of giving 0. As the comparison is strict, a byte
    // of 128 against 127.5 takes `lower`, while a float condition of 128 takes `upper`.
    return static_cast<unsigned char>(std::floor(static_cast<double>(threshold) + 0.5));
}

void runSelectKernel(std::shared_ptr<IGenericData> condition, std::shared_ptr<IGenericData> lower,
                     std::shared_ptr<IGenericData> upper, std::shared_ptr<IGenericData> result, float threshold)
{
    const auto float_condition = std::dynamic_pointer_cast<GenericData<float>>(condition);
    const auto byte_condition = std::dynamic_pointer_cast<GenericData<unsigned char>>(condition);
    if (!float_condition && !byte_condition) {
        throw common::exception_cast_error_dynamic(std::string(input_refusal), 1);
    }
    const auto float_result = std::dynamic_pointer_cast<GenericData<float>>(result);
    if (!float_result) {
        throw common::exception_cast_error_dynamic(std::string(result_refusal), 1);
    }
    // These casts come before check_select_operands, which takes references and so needs both
    // operands to exist.
    const auto float_lower = float_operand(lower);
    const auto float_upper = float_operand(upper);

    if (result->getColumns() != condition->getColumns() || result->getRows() != condition->getRows()) {
        throw common::exception_invalid_argument(std::string(result_size_refusal), 1);
    }
    check_select_operands(*condition, *lower, *upper, result->getChannels());
    // Each buffer is counted separately since channel numbers may differ: a 50000 x 50000
    // condition with one channel has 2.5e9 elements and passes, but a three-channel result of that
    // size has 7.5e9 and is refused. The calls also guarantee that the extents fit dim3.
    detail::checked_count(condition->getColumns(), condition->getRows(), condition->getChannels(), count_refusal);
    detail::checked_count(result->getColumns(), result->getRows(), result->getChannels(), count_refusal);
    for (const IGenericData* operand : {lower.get(), upper.get()}) {
        detail::checked_count(operand->getColumns(), operand->getRows(), operand->getChannels(), count_refusal);
    }

    // One of the two casts succeeded above, so the else branch can rely on `byte_condition`.
    if (float_condition) {
        queue_select(*float_condition, *float_lower, *float_upper, *float_result, threshold);
    } else {
        queue_select(*byte_condition, *float_lower, *float_upper, *float_result, select_threshold_8u(threshold));
    }
}
}  // namespace halvex::cuda::userplugin
