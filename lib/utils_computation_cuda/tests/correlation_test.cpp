// The spectral-angle correlation on the GPU: the contract of every GPU operation, worked rows, labels, the order of
// its refusals and the size limits.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/correlation.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "classification_support.hpp"
#include "contract/operation_contract.hpp"
#include "cube_math_reference.hpp"
#include "gpu_buffers.hpp"
#include "unreachable_memory.hpp"

namespace halvex::cuda::computation::testing::correlation_test {
namespace {
namespace data = halvex::data;  // not halvex::cuda::data, which another source of the batch may open
using halvex_cuda::operation_kind;

// Each text below is paired with an exception type where a refusal is expected, so a test tells by
// type and text together which check fired.
constexpr const char* source_refusal = "Invalid datatype encountered for source data in Correlation operator!";
constexpr const char* destination_refusal =
    "Invalid datatype encountered for destination data in Correlation operator!";
constexpr const char* dimension_refusal = "Correlation operator cannot process data - Input and output dimensions do "
                                          "not match or output has more than one channel!";
constexpr const char* window_refusal =
    "Correlation operator cannot process data - Band window outside reference or input!";
constexpr const char* count_refusal = "Correlation operator cannot process data - Buffer too large!";
constexpr const char* method_refusal = "Not implemented yet!";
constexpr const char* type_refusal = "Invalid/Unknown correlation type!";
// Expected where a minimum size of 2 meets an unsigned 32-bit or double output. With a minimum of
// 0 or 1 both output types are accepted.
constexpr const char* filter_refusal =
    "Error in operator Correlation: Minimum object size is not supported for this data type!";

// Describes one call of the correlation to the shared contract suite: how to build each buffer,
// which refusal each one gives, how to make the call, and how many pool records to expect. The
// order of the roles matters, because the call finds its buffers by position.
operation_contract correlation_contract()
{
    constexpr const char* no_device = "MemoryHostTyped has no device pointer to get!";
    constexpr const char* no_stream = "MemoryHostTyped has no cuda stream to get!";
    operation_contract contract;
    contract.name = "compute_correlation";
    // Even pixels are multiples of the reference and match; a fill with byte 1 makes every pixel (1, 1, 1), which
    // does not.
    contract.roles = {{"in", false, source_refusal, no_device,
                       [](const data::MemoryFactory::FactoryArgs& args) {
                           // Twelve pixels of three bands, appended pixel by pixel with the bands
                           // of one pixel side by side. With k running 1, 2, 3, pixel 0 is (1, 2,
                           // 3), pixel 1 is (6, 2, 2) and pixel 3 is (3, 2, 1). The odd pixels lie
                           // at least 0.77 radians from the reference, far beyond the limit of 0.1
                           // used in the call.
                           std::vector<double> values;
                           for (int p = 0; p < 12; ++p) {
                               const double k = 1 + p % 3;
                               const std::vector<double> spectrum = p % 2 == 0 ? std::vector<double>{k, 2 * k, 3 * k}
                                                                               : std::vector<double>{3 * k, 2, k};
                               values.insert(values.end(), spectrum.begin(), spectrum.end());
                           }
                           return std::shared_ptr<data::IGenericData>(buffer_of<unsigned char>(4, 3, 3, values, args));
                       }},
                      {"out", true, destination_refusal, no_stream, [](const data::MemoryFactory::FactoryArgs& args) {
                           // The output starts at 99, which is neither of the labels 1 and 0, so a
                           // pixel the operation failed to write can be told from a labelled one.
                           return std::shared_ptr<data::IGenericData>(filled_buffer<unsigned char>(4, 3, 1, 99, args));
                       }}};
    contract.call = [](const std::vector<std::shared_ptr<data::IGenericData>>& buffers) {
        // buffers[0] is the role "in" and buffers[1] the role "out". A threshold of 0.9 admits
        // angles up to 1 - 0.9 = 0.1 radians over bands 0 to 2, and the last argument of 0 asks
        // for no clean-up.
        compute_correlation(buffers[0], buffers[1], {1, 2, 3}, CorrelationType::SpectralAngle, 1, 0, 0.9f, 0, 2, 0);
    };
    // The normalised reference goes back to the pool bound to the output's stream.
    contract.pool_records = 1;
    contract.host_route_refusal = no_stream;
    return contract;
}

INSTANTIATE_TEST_SUITE_P(Correlation, OperationContract, ::testing::Values(correlation_contract()), contract_name);

/// The labels of a cube of T as a float image, match 1 and no match 0, without the clean-up.
template <typename T>
std::vector<double> float_labels(std::uint64_t columns, std::uint64_t rows, const std::vector<double>& cube,
                                 std::vector<float> reference, float threshold, std::uint32_t first_band,
                                 std::uint32_t last_band)
{
    // The band count follows from the data, so the cube must hold a whole number of spectra: 5
    // values for a 1 x 1 image give 5 bands, 120 values for 6 x 4 pixels also give 5.
    const std::uint64_t channels = cube.size() / (columns * rows);
    const auto in = buffer_of<T>(columns, rows, channels, cube);
    // Filled with -1, which is neither label, so an unwritten pixel cannot pass for a match or a
    // non-match.
    const auto out = filled_buffer<float>(columns, rows, 1, -1.0f);
    compute_correlation(in, out, std::move(reference), CorrelationType::SpectralAngle, 1, 0, threshold, first_band,
                        last_band, 0);
    return doubles_of(*out);
}

/// One pixel against one reference.
struct pixel_case {
    const char* name;
    // The element type of the input buffer. The spectrum is written in doubles so that one table
    // can serve several types; rows with negative values need a signed type such as f32.
    element_kind in;
    std::vector<double> spectrum;
    std::vector<float> reference;
    // Both ends of the window are inclusive and count from 0: 0 to 2 covers three bands and 1 to 1
    // a single one. A first band above the last means an empty window, which is labelled as no
    // match and not refused, even when both ends lie past the data.
    std::uint32_t first_band;
    std::uint32_t last_band;
    // The angle limit is 1 - threshold in radians and the comparison includes the limit. So 0.2
    // admits angles up to 0.8, 1 admits only an angle of exactly 0, and 1.5 gives a limit of -0.5
    // that no angle meets.
    float threshold;
    bool matches;
};

class CorrelationRows : public GpuTest, public ::testing::WithParamInterface<pixel_case> {};

TEST_P(CorrelationRows, LabelThePixel)
{
    const pixel_case& row = GetParam();
    // Turns the element kind known at run time into a compile-time type: the lambda is
    // instantiated per type and reads T from the tag it receives.
    with_element_type(row.in, [&](auto in_tag) {
        using T = typename decltype(in_tag)::type;
        const auto labels = float_labels<T>(1, 1, row.spectrum, row.reference, row.threshold, row.first_band,
                                            row.last_band);
        // Exact comparison is sound here because the labels 1 and 0 have exact float values; the
        // angle itself never leaves the operation.
        EXPECT_EQ(labels, std::vector<double>{row.matches ? 1.0 : 0.0});
    });
}

using enum element_kind;
// A limit of 11 radians admits every angle: only a NaN angle fails it.
constexpr float any_angle = -10.0f;

// The reversed spectrum has a dot product of 10 and squared norms of 14, so its angle is acos(10 /
// 14) = 0.775 radians: inside a limit of 0.8, outside 0.7. A negative mean flips signs on
// division: (-1, -2, -3) over -2 becomes (0.5, 1, 1.5), the direction of (1, 2, 3). A window
// summing to 0 divides by 0 and ends in a NaN angle, and NaN fails every comparison, so even the
// limit of 11 gives no match. A single non-zero band normalises to 1 on both sides, hence angle 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, CorrelationRows,
    ::testing::Values(
        pixel_case{"reversed_spectrum_within_0_8", u8, {3, 2, 1}, {1, 2, 3}, 0, 2, 0.2f, true},
        pixel_case{"reversed_spectrum_beyond_0_7", u8, {3, 2, 1}, {1, 2, 3}, 0, 2, 0.3f, false},
        pixel_case{"proportional_within_0_8", u8, {2, 4, 6}, {1, 2, 3}, 0, 2, 0.2f, true},
        pixel_case{"proportional_within_0_7", u8, {2, 4, 6}, {1, 2, 3}, 0, 2, 0.3f, true},
        pixel_case{"proportional_within_0_001", u8, {2, 4, 6}, {1, 2, 3}, 0, 2, 0.999f, true},
        pixel_case{"negative_pixel_mean_reverses_the_pixel", f32, {-1, -2, -3}, {1, 2, 3}, 0, 2, 0.9f, true},
        pixel_case{"negative_reference_mean_reverses_the_reference", f32, {1, 2, 3}, {-1, -2, -3}, 0, 2, 0.9f, true},
        // Reversed, (1, 2, -6) lies 0.9975 radians from the reference; unreversed, 2.144.
        pixel_case{"negative_mean_turns_the_angle_to_pi_minus_it", f32, {1, 2, -6}, {1, 2, 3}, 0, 2, 0.0f, true},
        pixel_case{"pixel_of_zeros", u8, {0, 0, 0}, {1, 2, 3}, 0, 2, any_angle, false},
        pixel_case{"pixel_window_summing_to_0", f32, {1, -1, 0}, {1, 2, 3}, 0, 2, any_angle, false},
        pixel_case{"reference_window_summing_to_0", u8, {1, 2, 3}, {1, -1, 0}, 0, 2, any_angle, false},
        pixel_case{"empty_window", u8, {1, 2, 3}, {1, 2, 3}, 2, 1, any_angle, false},
        pixel_case{"empty_window_past_reference_and_input", u8, {1, 2, 3}, {1, 2, 3}, 9, 4, any_angle, false},
        pixel_case{"empty_window_of_an_empty_reference", u8, {1, 2, 3}, {}, 1, 0, any_angle, false},
        pixel_case{"single_band_non_zero_at_threshold_1", u8, {5, 7, 0}, {1, 2, 3}, 1, 1, 1.0f, true},
        pixel_case{"single_band_zero", u8, {5, 0, 9}, {1, 2, 3}, 1, 1, any_angle, false},
        pixel_case{"single_band_at_threshold_1_5", u8, {5, 7, 0}, {1, 2, 3}, 1, 1, 1.5f, false},
        pixel_case{"reversed_spectrum_at_threshold_1", u8, {3, 2, 1}, {1, 2, 3}, 0, 2, 1.0f, false},
        // The cosine of (2, 2, 8) against (1, 1, 4) evaluates to 1.00000012: clamped, its angle is 0.
        pixel_case{"cosine_just_above_1_matches_at_threshold_1", u8, {2, 2, 8}, {1, 1, 4}, 0, 2, 1.0f, true},
        pixel_case{"window_inside_a_longer_reference_and_input",
                   f32,
                   {9, 1, 2, 3, -7},
                   {5, 1, 2, 3, 0, 8},
                   1,
                   3,
                   0.999f,
                   true}),
    [](const auto& row) { return std::string(row.param.name); });

class CorrelationScaling : public GpuTest {};

// Each spectrum is divided by its own window mean, so a common factor cancels. A power of two
// changes only the exponent of a float, so barring overflow and underflow it cancels without any
// rounding difference, and the labels must be equal, not merely close. A factor such as 3 would
// not give that guarantee.
TEST_F(CorrelationScaling, PowersOfTwoOnPixelsOrReferenceLeaveTheLabels)
{
    constexpr std::uint64_t columns = 6;
    constexpr std::uint64_t rows = 4;
    const std::vector<float> reference{3, 1, 4, 1.5f, 5};
    std::vector<double> cube;
    // Pixel 0 has no drift and a factor of 1, so it equals the reference and lies at angle 0. The
    // second term grows with p, up to 0.13 * 23 * 4 = 11.96 in one band, which turns later pixels
    // away; the first term alone would only lengthen them.
    for (std::uint64_t p = 0; p < columns * rows; ++p) {
        for (std::size_t b = 0; b < reference.size(); ++b) {
            // Spectra drifting away from the reference's direction pixel by pixel.
            cube.push_back(reference[b] * (1.0 + 0.3 * static_cast<double>(p % 7)) +
                           0.13 * static_cast<double>(p) * static_cast<double>((b * 7 + p) % 5));
        }
    }
    // Rounds to float before scaling, so that the product is exactly the factor times the rounded
    // value. The vector is taken by value, which leaves the original cube intact for the next
    // threshold.
    const auto scaled = [](std::vector<double> values, double factor) {
        for (double& v : values) {
            v = static_cast<double>(static_cast<float>(v) * static_cast<float>(factor));
        }
        return values;
    };
    std::vector<float> reference_scaled = reference;
    for (float& r : reference_scaled) {
        r *= 128.0f;
    }
    // Becomes true once some threshold yields both labels. Without it, the comparisons below would
    // also hold for an operation that gave every pixel the same label.
    bool mixed = false;
    // Angle limits of about 0.5, 0.2 and 0.05 radians.
    for (const float threshold : {0.5f, 0.8f, 0.95f}) {
        SCOPED_TRACE(threshold);
        // The unscaled result is the baseline for the three scaled calls: pixels times 32, pixels
        // times 1/8, and reference times 128. Bands 0 to 4 take in the whole reference.
        const auto labels = float_labels<float>(columns, rows, cube, reference, threshold, 0, 4);
        mixed = mixed || (std::count(labels.begin(), labels.end(), 1.0) > 0 &&
                          std::count(labels.begin(), labels.end(), 0.0) > 0);
        EXPECT_EQ(float_labels<float>(columns, rows, scaled(cube, 32.0), reference, threshold, 0, 4), labels);
        EXPECT_EQ(float_labels<float>(columns, rows, scaled(cube, 0.125), reference, threshold, 0, 4), labels);
        EXPECT_EQ(float_labels<float>(columns, rows, cube, reference_scaled, threshold, 0, 4), labels);
    }
    EXPECT_TRUE(mixed) << "the fixture must give both labels at some threshold";
}

/// A label as the output of type `out` receives it.
struct label_case {
    const char* name;
    element_kind out;
    // Passed as both the match and the no-match label, so one row checks the conversion on both
    // paths.
    float label;
    // Held as a double, which represents every unsigned 32-bit value and every float exactly, so
    // one field serves all output types.
    double expected;
};

class CorrelationLabels : public GpuTest, public ::testing::WithParamInterface<label_case> {};

TEST_P(CorrelationLabels, AreConvertedOnceForBothPixels)
{
    const label_case& row = GetParam();
    with_element_type(row.out, [&](auto out_tag) {
        using U = typename decltype(out_tag)::type;
        // Band 0 alone: the first pixel lies at angle 0, the second's window sums to 0.
        const auto in = buffer_of<unsigned char>(2, 1, 1, {1, 0});
        // No row expects the value 1, so a pixel left unwritten fails its row.
        const auto out = filled_buffer<U>(2, 1, 1, U{1});
        // The threshold of 1 sets the limit to 0: the first pixel, at angle 0, just matches, while
        // the NaN angle of the second does not.
        compute_correlation(in, out, {1}, CorrelationType::SpectralAngle, row.label, row.label, 1.0f, 0, 0, 0);
        // One row expects NaN, which a plain comparison of vectors would reject because NaN
        // differs from itself.
        expect_same_values(doubles_of(*out), {row.expected, row.expected});
    });
}

// Integer outputs turn this label into 0, while a float output keeps it as NaN.
constexpr float nan_label = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Rows, CorrelationLabels,
    ::testing::Values(label_case{"u8_300_clamps_to_255", u8, 300.0f, 255},
                      label_case{"u8_minus_5_clamps_to_0", u8, -5.0f, 0}, label_case{"u8_2_5_rounds_up", u8, 2.5f, 3},
                      label_case{"u8_2_4_rounds_down", u8, 2.4f, 2},
                      label_case{"u8_254_5_rounds_up_to_255", u8, 254.5f, 255},
                      label_case{"u8_nan_is_0", u8, nan_label, 0},
                      label_case{"u16_70000_clamps_to_65535", u16, 70000.0f, 65535},
                      label_case{"u32_largest_through_float_clamps", u32, 4294967295.0f, 4294967295.0},
                      label_case{"u32_minus_1_clamps_to_0", u32, -1.0f, 0},
                      label_case{"float_unchanged", f32, 2.4f, static_cast<double>(2.4f)},
                      label_case{"float_nan_unchanged", f32, nan_label, std::numeric_limits<double>::quiet_NaN()},
                      label_case{"double_widened", f64, 2.4f, static_cast<double>(2.4f)}),
    [](const auto& row) { return std::string(row.param.name); });

class CorrelationWithoutClean : public GpuTest {};

// An object has at least one pixel, so a minimum size of 0 or 1 can remove nothing and the
// clean-up is skipped.
TEST_F(CorrelationWithoutClean, MinimumSizesOf0And1LabelEveryOutputType)
{
    // (1, 2, 3) matches the reference, (3, 2, 1) does not at an angle limit of 0.1.
    const auto in = buffer_of<unsigned char>(2, 1, 3, {1, 2, 3, 3, 2, 1});
    for (const std::uint32_t min_result_size : {0u, 1u}) {
        // Unsigned 32-bit and double outputs are refused once the minimum size is 2; here they
        // must work. The unsigned 8-bit output is a type the clean-up does accept, and it must be
        // skipped there too.
        for (const element_kind out_kind : {u32, f64, u8}) {
            SCOPED_TRACE(std::string(kind_name(out_kind)) + " L=" + std::to_string(min_result_size));
            with_element_type(out_kind, [&](auto out_tag) {
                using U = typename decltype(out_tag)::type;
                const auto out = filled_buffer<U>(2, 1, 1, U{1});
                compute_correlation(in, out, {1, 2, 3}, CorrelationType::SpectralAngle, 200, 17, 0.9f, 0, 2,
                                    min_result_size);
                expect_same_values(doubles_of(*out), {200, 17});
                // Host functions on the output's stream are the trace the clean-up would leave, so
                // a count of 0 shows that it was not queued.
                EXPECT_EQ(halvex_cuda::count_operations(out->get_cuda_stream(), operation_kind::host_function), 0U)
                    << "no clean-up";
            });
        }
    }
}

/// A call that must be refused: the buffers, the arguments and the refusal expected.
struct refusal_case {
    const char* name;
    // A factory and not a buffer, because the table is built when the tests are registered; the
    // buffers come into being only inside the running test.
    std::function<std::shared_ptr<data::IGenericData>()> in;   // null: a 3 x 2 cube of 3 bands of unsigned 8 bits
    std::function<std::shared_ptr<data::IGenericData>()> out;  // null: a 3 x 2 image of unsigned 8 bits
    std::vector<float> reference;
    // A plain int, so that rows can hold values outside the enumeration, such as 5 and -1; the
    // test casts it at the call.
    int type;
    std::uint32_t first_band;
    std::uint32_t last_band;
    // A value of 2 or more asks for the clean-up. Rows that pair it with an unsupported type of
    // correlation break two checks at once.
    std::uint32_t min_result_size;
    // Carries the expected exception type together with its text, and runs the call that must
    // raise it.
    departure refusal;
};

template <typename T>
std::function<std::shared_ptr<data::IGenericData>()> items(std::uint64_t columns, std::uint64_t rows,
                                                           std::uint64_t channels)
{
    // The sizes are captured by value, since the factory runs long after this function has
    // returned. The fill of 5 is neither label of the refused calls, so a stray write of 1 or 0
    // would show.
    return [=] { return std::shared_ptr<data::IGenericData>(filled_buffer<T>(columns, rows, channels, T{5})); };
}

class CorrelationRefusals : public GpuTest, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(CorrelationRefusals, FirstFailingCheckWinsLeavesTheOutputAndQueuesNoCleanUp)
{
    const refusal_case& row = GetParam();
    // An empty factory selects the default buffer. The trailing parentheses call the factory that
    // items returns straight away.
    const auto in = row.in ? row.in() : items<unsigned char>(3, 2, 3)();
    const auto out = row.out ? row.out() : items<unsigned char>(3, 2, 1)();
    // Read as raw bytes, so the check works for any element type in the table. The bytes are
    // copied before the call, as the pointer refers to the buffer's own content.
    const auto* content = static_cast<const unsigned char*>(out->get_const_anonymous());
    const std::vector<unsigned char> before(content, content + out->totalBytes());
    const cudaStream_t stream = out->get_cuda_stream();
    // Building the buffers may already have queued work on this stream. The length of the log is
    // noted here so that only entries added by the refused call are examined below.
    const std::size_t queued = halvex_cuda::stream_operations(stream).size();

    row.refusal.expect([&] {
        compute_correlation(in, out, row.reference, static_cast<CorrelationType>(row.type), 1, 0, 0.5f, row.first_band,
                            row.last_band, row.min_result_size);
    });
    const auto* after = static_cast<const unsigned char*>(out->get_const_anonymous());
    EXPECT_EQ(std::vector<unsigned char>(after, after + out->totalBytes()), before);
    // Only fills, host functions and allocations are ruled out; other kinds of entry are
    // tolerated, so this does not claim that the stream stays untouched.
    const auto log = halvex_cuda::stream_operations(stream);
    for (std::size_t i = queued; i < log.size(); ++i) {
        SCOPED_TRACE(log[i].name);
        EXPECT_NE(log[i].kind, operation_kind::fill) << "no mask filled";
        EXPECT_NE(log[i].kind, operation_kind::host_function) << "no morphology queued";
        EXPECT_NE(log[i].name, "cudaMallocAsync") << "no mask allocated";
    }
}

// The reference of most rows; a braced list in the rows would spread the table over a line per field.
const std::vector<float> reference_123{1, 2, 3};

using common::exception_cast_error_dynamic;
using common::exception_enum_not_handled;
using common::exception_implementation_error;
using common::exception_invalid_argument;

// Rows named "before" break two checks at once, and the refusal raised shows which runs first:
// source type, destination type, dimensions, band window, correlation type, minimum size. For
// example, the two-channel output comes with a last band of 9 over three bands, yet the dimensions
// are reported. The window must fit both sides: band 3 is the fourth, so it fails with a reference
// of 3 values and an input of 5 bands, and equally with 10 values and 3 bands.
INSTANTIATE_TEST_SUITE_P(
    Order, CorrelationRefusals,
    ::testing::Values(refusal_case{"source_type_before_destination_type", items<short>(3, 2, 3), items<short>(3, 2, 1),
                                   reference_123, 0, 0, 2, 0, refused_as<exception_cast_error_dynamic>(source_refusal)},
                      refusal_case{"destination_type_before_dimensions", nullptr, items<short>(3, 2, 2), reference_123,
                                   0, 0, 2, 0, refused_as<exception_cast_error_dynamic>(destination_refusal)},
                      refusal_case{"output_of_two_channels_before_band_window", nullptr, items<unsigned char>(3, 2, 2),
                                   reference_123, 0, 0, 9, 0,
                                   refused_as<exception_invalid_argument>(dimension_refusal)},
                      refusal_case{"output_columns", nullptr, items<unsigned char>(4, 2, 1), reference_123, 0, 0, 2, 0,
                                   refused_as<exception_invalid_argument>(dimension_refusal)},
                      refusal_case{"output_rows", nullptr, items<unsigned char>(3, 1, 1), reference_123, 0, 0, 2, 0,
                                   refused_as<exception_invalid_argument>(dimension_refusal)},
                      refusal_case{"window_beyond_reference_before_type", items<unsigned char>(3, 2, 5), nullptr,
                                   reference_123, 1, 0, 3, 0, refused_as<exception_invalid_argument>(window_refusal)},
                      refusal_case{"window_beyond_input_before_type", nullptr, nullptr, std::vector<float>(10, 1.0f), 5,
                                   1, 3, 0, refused_as<exception_invalid_argument>(window_refusal)},
                      refusal_case{"single_band_window_beyond_both", nullptr, nullptr, reference_123, 0, 3, 3, 0,
                                   refused_as<exception_invalid_argument>(window_refusal)},
                      refusal_case{"euclidean_before_minimum_size", nullptr, items<unsigned int>(3, 2, 1),
                                   reference_123, 1, 0, 2, 2,
                                   refused_as<exception_implementation_error>(method_refusal)},
                      refusal_case{"pearson_before_minimum_size", nullptr, items<double>(3, 2, 1), reference_123, 2, 0,
                                   2, 2, refused_as<exception_implementation_error>(method_refusal)},
                      refusal_case{"unknown_type_before_minimum_size", nullptr, items<unsigned int>(3, 2, 1),
                                   reference_123, 5, 0, 2, 2, refused_as<exception_enum_not_handled>(type_refusal)},
                      refusal_case{"negative_type", nullptr, nullptr, reference_123, -1, 0, 2, 0,
                                   refused_as<exception_enum_not_handled>(type_refusal)},
                      refusal_case{"minimum_size_on_u32_output", nullptr, items<unsigned int>(3, 2, 1), reference_123,
                                   0, 0, 2, 2, refused_as<exception_cast_error_dynamic>(filter_refusal)},
                      refusal_case{"minimum_size_on_double_output", nullptr, items<double>(3, 2, 1), reference_123, 0,
                                   0, 2, 2, refused_as<exception_cast_error_dynamic>(filter_refusal)}),
    [](const auto& row) { return std::string(row.param.name); });

/// Buffers with nothing behind them: `columns` x `rows` pixels of one band, labelled into `out`.
struct size_case {
    const char* name;
    element_kind out;
    std::uint64_t columns;
    std::uint64_t rows;
    // Below 2 the limits of the clean-up do not apply, only the limit on the pixel count.
    std::uint32_t min_result_size;
    // False does not mean that the call succeeds: it passes the size check and then fails on the
    // memory that is not there.
    bool refused;
};

class CorrelationSizeLimit : public GpuTest, public ::testing::WithParamInterface<size_case> {};

TEST_P(CorrelationSizeLimit, RefusesWhatThirtyTwoBitCountsOrTheCleanUpCannotHoldBeforeAnyDevicePointer)
{
    const size_case& row = GetParam();
    // Both buffers share this stream, so a single count at the end covers the whole call.
    const cudaStream_t stream = new_stream();
    with_element_type(row.out, [&](auto out_tag) {
        using U = typename decltype(out_tag)::type;
        // Claims its size without storage, which lets a test name billions of pixels and allocate
        // none of them.
        const auto in = unreachable<unsigned char>(row.columns, row.rows, 1, stream);
        const auto out = unreachable<U>(row.columns, row.rows, 1, stream);
        const auto call = [&] {
            compute_correlation(in, out, {1}, CorrelationType::SpectralAngle, 1, 0, 0.5f, 0, 0, row.min_result_size);
        };
        if (row.refused) {
            test::expect_refusal<exception_invalid_argument>(call, count_refusal);
        } else {
            // An accepted size is recognised by the later failure: the unreachable buffer's own
            // refusal can only surface once the size check has let the call through.
            test::expect_refusal<common::exception_not_implemented>(call, unreachable_memory::message);
        }
    });
    // Holds for both outcomes, refused or let through: no kernel may have been launched.
    EXPECT_EQ(halvex_cuda::count_operations(stream, operation_kind::kernel), 0U);
}

constexpr std::uint64_t two_to_32 = std::uint64_t{1} << 32;
// Kept in 64 bits so that int_limit + 1 is 2147483648 and does not overflow.
constexpr std::uint64_t int_limit = std::numeric_limits<int>::max();

// Rows come in pairs around each limit. 4294967040 pixels plus 255 still fit 32 bits; one pixel
// more reaches 2^32 and wraps to 0, as does 65536 * 65536. For the clean-up the width in bytes
// must fit an int: 536870911 floats take 2147483644 bytes, one more takes 2147483648. For 16-bit
// pixels the last width is 1073741823. The minimum size must itself fit an int. The last row is
// too wide to clean but passes, because a minimum of 1 skips the clean-up.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CorrelationSizeLimit,
    ::testing::Values(size_case{"largest_count", u8, two_to_32 - 256, 1, 0, false},
                      size_case{"count_whose_blocks_wrap", u8, two_to_32 - 255, 1, 0, true},
                      size_case{"product_of_2_to_32", u8, 65536, 65536, 0, true},
                      size_case{"widest_u8_image_to_clean", u8, int_limit, 1, 2, false},
                      size_case{"u8_image_too_wide_to_clean", u8, int_limit + 1, 1, 2, true},
                      size_case{"widest_float_image_to_clean", f32, int_limit / 4, 1, 2, false},
                      size_case{"float_image_too_wide_to_clean", f32, int_limit / 4 + 1, 1, 2, true},
                      size_case{"widest_u16_image_to_clean", u16, int_limit / 2, 1, 2, false},
                      size_case{"u16_image_too_wide_to_clean", u16, int_limit / 2 + 1, 1, 2, true},
                      size_case{"largest_square_side", u8, int_limit, 1, static_cast<std::uint32_t>(int_limit), false},
                      size_case{"square_side_beyond_int", u8, int_limit, 1, static_cast<std::uint32_t>(int_limit) + 1,
                                true},
                      size_case{"wide_image_not_cleaned", u8, int_limit + 1, 1, 1, false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::cuda::computation::testing::correlation_test
