// The band-range statistics under the contract of every GPU operation, their refusals in the order they are met,
// and the device temporaries they queue.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/range.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "contract/operation_contract.hpp"
#include "gpu_buffers.hpp"

namespace halvex::cuda::computation::testing::range_contract_test {
namespace {
namespace data = halvex::data;  // not halvex::cuda::data, which another source of the batch may open
using halvex_cuda::operation_kind;
using wavelength_list = std::optional<std::vector<std::uint32_t>>;

// These two messages name the side at fault, so a test can tell which of the two type checks
// fired.
constexpr const char* source_refusal = "Invalid datatype encountered for source data in Range operator!";
constexpr const char* destination_refusal = "Invalid datatype encountered for destination data in Range operator!";

/// 4 x 3 pixels of 5 bands, every pixel different.
std::shared_ptr<data::GenericData<unsigned short>> small_cube(const data::MemoryFactory::FactoryArgs& args)
{
    std::vector<unsigned short> values(4 * 3 * 5);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // 37 and 101 share no factor and there are only 60 elements, so no value repeats. The
        // largest possible value is 100.
        values[i] = static_cast<unsigned short>(i * 37 % 101);
    }
    return make_buffer<unsigned short>(4, 3, 5, values, args);
}

// The fill of -1 gives the output a known content to compare with after a refusal. More than one
// channel is itself a fault, which the refusal rows use.
std::shared_ptr<data::GenericData<float>> small_image(const data::MemoryFactory::FactoryArgs& args,
                                                      std::uint64_t channels = 1)
{
    return make_buffer<float>(4, 3, channels, std::vector<float>(4 * 3 * channels, -1.0f), args);
}

// One wavelength for each band of the small cube, with uneven gaps of 20, 30, 20 and 50, so that
// an integral depends on the spacing and not just on the band values.
const wavelength_list five_wavelengths = std::vector<std::uint32_t>{400, 420, 450, 470, 520};

operation_contract range_contract()
{
    constexpr const char* no_device = "MemoryHostTyped has no device pointer to get!";
    constexpr const char* no_stream = "MemoryHostTyped has no cuda stream to get!";
    operation_contract contract;
    contract.name = "compute_range";
    // The two roles fail differently in host memory: the input is refused when its device pointer
    // is asked for, the output when its stream is, because the work is queued on the output's
    // stream.
    contract.roles = {{"in", false, source_refusal, no_device,
                       [](const auto& args) { return std::shared_ptr<data::IGenericData>(small_cube(args)); }},
                      {"out", true, destination_refusal, no_stream,
                       [](const auto& args) { return std::shared_ptr<data::IGenericData>(small_image(args)); }}};
    // The integral: the statistic with the most device temporaries.
    contract.call = [](const std::vector<std::shared_ptr<data::IGenericData>>& buffers) {
        // The band list is deliberately out of ascending order, and each index is below both the
        // five channels and the five wavelengths, so the call is valid.
        compute_range(buffers[0], buffers[1], {0, 2, 4, 3}, five_wavelengths, RangeType::integral);
    };
    contract.host_route_refusal = no_stream;
    return contract;
}

INSTANTIATE_TEST_SUITE_P(Range, OperationContract, ::testing::Values(range_contract()), contract_name);

/// A call that is refused. Each row carries, where they fit, the faults checked after its own, so a refusal out of
/// order names the wrong fault.
struct refusal_case {
    const char* name;
    // Replaces the input by short elements of 3 x 4 instead of 4 x 3 pixels. Type and dimensions
    // are then both wrong, and the type must be named first.
    bool short_input;
    // The same swap for the output.
    bool short_output;
    std::uint64_t output_channels;
    // Each index has to be below the channel count, 5 here, so {0, 5} fails on its second entry.
    // For integral and envelope it must also be below the number of wavelengths, if there are any.
    std::vector<std::uint32_t> bands;
    // Empty means that no wavelengths are passed, which is refused only by the types that need
    // them, and later than a bad index.
    wavelength_list wavelengths;
    // An int, so that a row can carry values such as 42 or -1 that name no range type; the test
    // casts it just before the call. By the messages expected, 1 is the median, 4 the integral, 5
    // the envelope and 6 the FWHM.
    int type;
    // Runs the call it is given and checks both the exception type and the message.
    std::function<void(const std::function<void()>&)> expect;
    bool after_upload;  // refused once the wait is queued and the band list uploaded, else before anything
};

// Binds an exception type and a message into a checker, so that rows expecting different types fit
// one table. Only the pointer is captured, so the message must outlive the test; string literals
// do.
template <typename E>
std::function<void(const std::function<void()>&)> refused(const char* message)
{
    return [message](const std::function<void()>& call) { test::expect_refusal<E>(call, message); };
}

class RangeRefusal : public GpuTest, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(RangeRefusal, RefusesInOrderAndLeavesTheOutput)
{
    const refusal_case& row = GetParam();
    // Input and output get a stream each, so the log shows on which side an operation was queued.
    const cudaStream_t input_stream = new_stream();
    const cudaStream_t output_stream = new_stream();
    // Held by the base type because either buffer may be replaced below by one of another element
    // type.
    std::shared_ptr<data::IGenericData> in = small_cube(gpu_args(input_stream));
    std::shared_ptr<data::IGenericData> out = small_image(gpu_args(output_stream), row.output_channels);
    if (row.short_input) {
        in = data::GenericData<short>::create(3, 4, 5, gpu_args(input_stream));
    }
    if (row.short_output) {
        out = data::GenericData<short>::create(3, 4, row.output_channels, gpu_args(output_stream));
    }
    // Both copies current, so the call itself uploads nothing.
    for (const auto& item : {in, out}) {
        item->get_const_device_anonymous();
        item->get_const_anonymous();
    }
    const auto content = peek_device(*out);
    // The counts are taken after both copies were made current, so the comparisons below see only
    // what the refused call added.
    const std::size_t input_before = halvex_cuda::stream_operations(input_stream).size();
    const std::size_t output_before = halvex_cuda::stream_operations(output_stream).size();

    row.expect([&] { compute_range(in, out, row.bands, row.wavelengths, static_cast<RangeType>(row.type)); });

    if (row.after_upload) {
        // A late refusal has already made the output's stream wait for the input and uploaded the
        // band list. The free at the end shows that the temporary is given back although the call
        // throws, and no kernel appears.
        EXPECT_EQ(queued_since(output_stream, output_before),
                  (std::vector<operation_kind>{operation_kind::event_wait, operation_kind::allocation,
                                               operation_kind::copy, operation_kind::free}));
        // The counterpart of the wait: the input's stream records the event that the output's
        // stream waits for.
        EXPECT_EQ(queued_since(input_stream, input_before), std::vector<operation_kind>{operation_kind::event_record});
    } else {
        EXPECT_EQ(halvex_cuda::stream_operations(output_stream).size(), output_before);
        EXPECT_EQ(halvex_cuda::stream_operations(input_stream).size(), input_before);
    }
    // Lets queued work finish before the comparison; otherwise a late write to the output could go
    // unnoticed.
    ASSERT_EQ(cudaStreamSynchronize(output_stream), cudaSuccess);
    EXPECT_EQ(peek_device(*out), content);
}

const std::vector<std::uint32_t> all_five{0, 1, 2, 3, 4};
// Shared by three faults: an empty list, an index at or above the channel count, and an index at
// or above the wavelength count.
constexpr const char* band_refusal = "Range operator cannot process data - Band list empty or band index out of range!";

// One more than the 256 bands the median takes. Repeating band 2 keeps each index valid, so the
// row passes the band check and reaches the limit.
std::vector<std::uint32_t> bands_257()
{
    return std::vector<std::uint32_t>(257, 2);
}

// The first rows follow the order of the checks: source type, destination type, dimensions, then
// band list. They carry type 42 as well, which shows that the type is looked at last. An index of
// 4 exists in the cube but not among four wavelengths; it is tried first, last and alone, so a
// check of one position would not pass. The one-band rows show that a single band does not bypass
// the check of the type, and the row with -1 that an unknown type is named rather than the absent
// wavelengths.
INSTANTIATE_TEST_SUITE_P(
    Order, RangeRefusal,
    ::testing::Values(
        refusal_case{"source_type",
                     true,
                     true,
                     2,
                     {},
                     {},
                     42,
                     refused<common::exception_cast_error_dynamic>(source_refusal),
                     false},
        refusal_case{"destination_type",
                     false,
                     true,
                     2,
                     {},
                     {},
                     42,
                     refused<common::exception_cast_error_dynamic>(destination_refusal),
                     false},
        refusal_case{"output_of_two_channels",
                     false,
                     false,
                     2,
                     {},
                     {},
                     42,
                     refused<common::exception_invalid_argument>(
                         "Range operator cannot process data - Input and output dimensions do not match or output "
                         "has more than one channel!"),
                     false},
        refusal_case{"empty_list",
                     false,
                     false,
                     1,
                     {},
                     {},
                     42,
                     refused<common::exception_invalid_argument>(band_refusal),
                     false},
        refusal_case{"index_at_the_channel_count",
                     false,
                     false,
                     1,
                     {0, 5},
                     {},
                     42,
                     refused<common::exception_invalid_argument>(band_refusal),
                     false},
        refusal_case{"integral_index_beyond_the_wavelengths",
                     false,
                     false,
                     1,
                     {0, 4},
                     std::vector<std::uint32_t>{400, 410, 420, 430},
                     4,
                     refused<common::exception_invalid_argument>(band_refusal),
                     false},
        refusal_case{"envelope_index_beyond_the_wavelengths",
                     false,
                     false,
                     1,
                     {4, 0},
                     std::vector<std::uint32_t>{400, 410, 420, 430},
                     5,
                     refused<common::exception_invalid_argument>(band_refusal),
                     false},
        refusal_case{"integral_of_one_band_beyond_the_wavelengths",
                     false,
                     false,
                     1,
                     {4},
                     std::vector<std::uint32_t>{400, 410, 420, 430},
                     4,
                     refused<common::exception_invalid_argument>(band_refusal),
                     false},
        refusal_case{"median_of_257_bands",
                     false,
                     false,
                     1,
                     bands_257(),
                     {},
                     1,
                     refused<common::exception_invalid_argument>(
                         "CUDA Range operator with method 'median' does not support more than 256 channels!"),
                     true},
        refusal_case{"integral_without_wavelengths",
                     false,
                     false,
                     1,
                     all_five,
                     {},
                     4,
                     refused<common::exception_invalid_argument>(
                         "Range operator 'Integral' called without providing a wavelength vector - Cannot compute"),
                     true},
        refusal_case{"envelope_without_wavelengths",
                     false,
                     false,
                     1,
                     all_five,
                     {},
                     5,
                     refused<common::exception_invalid_argument>(
                         "Range operator 'Envelope' called without providing a wavelength vector - Cannot compute"),
                     true},
        refusal_case{"fwhm", false, false, 1, all_five, five_wavelengths, 6,
                     refused<common::exception_implementation_error>("FWHM not implemented for CUDA"), true},
        refusal_case{"type_42", false, false, 1, all_five, five_wavelengths, 42,
                     refused<common::exception_enum_not_handled>("Invalid/Unknown range computation type!"), true},
        refusal_case{"fwhm_of_one_band",
                     false,
                     false,
                     1,
                     {2},
                     five_wavelengths,
                     6,
                     refused<common::exception_implementation_error>("FWHM not implemented for CUDA"),
                     true},
        refusal_case{"type_42_of_one_band",
                     false,
                     false,
                     1,
                     {2},
                     five_wavelengths,
                     42,
                     refused<common::exception_enum_not_handled>("Invalid/Unknown range computation type!"),
                     true},
        refusal_case{"negative_type",
                     false,
                     false,
                     1,
                     all_five,
                     {},
                     -1,
                     refused<common::exception_enum_not_handled>("Invalid/Unknown range computation type!"),
                     true}),
    [](const auto& row) { return std::string(row.param.name); });

class RangeTemporaries : public GpuTest {};

// Deferred mode keeps the kernel pending while the caller's lists are changed and destroyed. The
// result can be right only if the call copied both lists and the device temporaries outlive the
// kernel.
TEST_F(RangeTemporaries, LiveAsWorkOfTheOutputsStreamAfterTheHostListsAreGone)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    const cudaStream_t input_stream = new_stream();
    const cudaStream_t output_stream = new_stream();
    const auto in = make_buffer<float>(1, 2, 3, {10, 30, 20, 1, 2, 3}, gpu_args(input_stream));
    const auto out = make_buffer<float>(1, 2, 1, {}, gpu_args(output_stream));
    // Makes the output current on the device before the count is taken, so that no upload of its
    // own mixes with the operations of the call.
    out->get_const_device_anonymous();
    const std::size_t before = halvex_cuda::stream_operations(output_stream).size();
    {
        std::vector<std::uint32_t> bands{0, 1, 2};
        wavelength_list wavelengths = std::vector<std::uint32_t>{500, 510, 530};
        compute_range(in, out, bands, wavelengths, RangeType::integral);
        // 99 is no valid band of this three-band input, so a kernel still reading the caller's
        // list could not arrive at the expected sums.
        bands.assign(3, 99);  // the call took its own copies
        wavelengths.reset();
    }
    // The first allocation and copy carry the band list, the second pair the wavelengths. Both
    // frees stand behind the kernel in the same stream, so neither block is released before the
    // kernel has run.
    EXPECT_EQ(queued_since(output_stream, before),
              (std::vector<operation_kind>{operation_kind::event_wait, operation_kind::allocation, operation_kind::copy,
                                           operation_kind::allocation, operation_kind::copy, operation_kind::kernel,
                                           operation_kind::free, operation_kind::free}));
    // Trapezoids over the gaps of 10 and 20: the first pixel gives (10 + 30) / 2 * 10 + (30 + 20)
    // / 2 * 20 = 200 + 500 = 700, the second 15 + 50 = 65.
    EXPECT_EQ(values_of(*out), (std::vector<float>{700, 65}));
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::range_contract_test
