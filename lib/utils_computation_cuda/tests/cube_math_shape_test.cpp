// Operand shapes of the cube arithmetic and the order of its refusals.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/cube_math.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "cube_math_shape.hpp"
#include "cube_math_support.hpp"
#include "gpu_buffers.hpp"

namespace halvex::cuda::computation::testing::cube_math_shape_test {
namespace {
namespace data = halvex::data;  // not halvex::cuda::data, which another source of the batch may open
using detail::math_extents;
using kernels::math_shape;

// Covers what is decided before the arithmetic starts: how `first` is laid over `second`, and
// which fault is reported when several are present. The decision table calls
// `classify_math_operands` directly, and the broadcast rows confirm by their sums what the shapes
// mean. The refusal rows carry a deferred call with the kind of exception it must end in; together
// they fix the order element types, output memory, operand dimensions, output dimensions,
// operation. The last test reads the output stream's log to see how far a call gets before its
// operation is refused.
struct shape_case {
    const char* name;
    math_extents first;
    math_extents second;
    // Empty when the two cannot be combined.
    std::optional<math_shape> expected;
};

// Derives from the plain gtest fixture and not from GpuTest, because the classification works on
// extents alone and touches no buffer.
class CubeMathShape : public ::testing::TestWithParam<shape_case> {};

TEST_P(CubeMathShape, ClassifiesFirstAgainstSecond)
{
    EXPECT_EQ(detail::classify_math_operands(GetParam().first, GetParam().second), GetParam().expected);
}

// Extents are columns, rows, channels. Several rows fit more than one shape and fix which one
// wins: equal extents are full whatever else they match, and {1, 1, 1} against {1, 1, 5} is
// spatial although a single value could also count as scalar. Only `first` is ever broadcast, so a
// `first` larger than `second` has no shape, and a lone row or column is not stretched either.
INSTANTIATE_TEST_SUITE_P(
    Decisions, CubeMathShape,
    ::testing::Values(shape_case{"equal_cubes_are_full", {4, 3, 5}, {4, 3, 5}, math_shape::full},
                      shape_case{"equal_images_are_full_not_spatial", {4, 3, 1}, {4, 3, 1}, math_shape::full},
                      shape_case{"equal_spectra_are_full_not_spectral", {1, 1, 5}, {1, 1, 5}, math_shape::full},
                      shape_case{"equal_values_are_full_not_scalar", {1, 1, 1}, {1, 1, 1}, math_shape::full},
                      shape_case{"empty_buffers_are_full", {0, 0, 0}, {0, 0, 0}, math_shape::full},
                      shape_case{"image_against_cube_is_spatial", {4, 3, 1}, {4, 3, 5}, math_shape::spatial},
                      shape_case{"value_against_spectrum_is_spatial", {1, 1, 1}, {1, 1, 5}, math_shape::spatial},
                      shape_case{"value_against_cube_is_scalar", {1, 1, 1}, {4, 3, 5}, math_shape::scalar},
                      shape_case{"value_against_image_is_scalar", {1, 1, 1}, {4, 3, 1}, math_shape::scalar},
                      shape_case{"value_against_single_column_is_scalar", {1, 1, 1}, {1, 3, 5}, math_shape::scalar},
                      shape_case{"spectrum_against_cube_is_spectral", {1, 1, 5}, {4, 3, 5}, math_shape::spectral},
                      shape_case{
                          "spectrum_against_single_column_is_spectral", {1, 1, 5}, {1, 3, 5}, math_shape::spectral},
                      shape_case{"spectrum_of_other_length", {1, 1, 4}, {4, 3, 5}, std::nullopt},
                      shape_case{"spectrum_against_image", {1, 1, 4}, {4, 3, 1}, std::nullopt},
                      shape_case{"cube_of_other_channels", {4, 3, 2}, {4, 3, 5}, std::nullopt},
                      shape_case{"row_is_not_broadcast", {4, 1, 1}, {4, 3, 5}, std::nullopt},
                      shape_case{"column_is_not_broadcast", {1, 3, 1}, {4, 3, 5}, std::nullopt},
                      shape_case{"first_larger_than_second", {4, 3, 5}, {1, 1, 1}, std::nullopt},
                      shape_case{"other_columns", {5, 3, 5}, {4, 3, 5}, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

/// `second` 2 x 1 x 3 holding 1 ... 6 plus a broadcast `first`.
struct broadcast_case {
    const char* name;
    operand_shape shape;
    extents first;
    std::vector<float> first_values;
    // In the order of the elements in memory, where the channels of a pixel lie next to each
    // other.
    std::vector<float> expected;
};

class CubeMathBroadcast : public GpuTest, public ::testing::WithParamInterface<broadcast_case> {};

TEST_P(CubeMathBroadcast, AddsTheBroadcastValueOfEachElement)
{
    const broadcast_case& row = GetParam();
    EXPECT_EQ(
        (run_math<float, float>(MathType::add, row.shape, {2, 1, 3}, {1, 2, 3, 4, 5, 6}, row.first, row.first_values)),
        row.expected);
}

// Elements 1, 2, 3 are the channels of the first pixel and 4, 5, 6 those of the second. Spatial
// adds 10 to the whole first pixel and 20 to the second, so element 4 becomes 24. Spectral starts
// again at 10 for each pixel, so element 4 becomes 14.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CubeMathBroadcast,
    ::testing::Values(broadcast_case{"scalar", operand_shape::scalar, {1, 1, 1}, {10}, {11, 12, 13, 14, 15, 16}},
                      broadcast_case{"spatial", operand_shape::spatial, {2, 1, 1}, {10, 20}, {11, 12, 13, 24, 25, 26}},
                      broadcast_case{
                          "spectral", operand_shape::spectral, {1, 1, 3}, {10, 20, 30}, {11, 22, 33, 14, 25, 36}}),
    [](const auto& row) { return std::string(row.param.name); });

// Source and destination have separate texts, as have operand and output dimensions. Each pair
// shares one exception class, so the text is what tells which check refused the call.
constexpr const char* source = "Invalid datatype encountered for source data in Math operator!";
constexpr const char* destination = "Invalid datatype encountered for destination data in Math operator!";
constexpr const char* no_stream = "MemoryHostTyped has no cuda stream to get!";
constexpr const char* operands = "Math operator cannot process data - Input dimensions can not be processed together!";
constexpr const char* output = "Math operator cannot process data - Input and output dimension mismatch!";
constexpr const char* operation = "Invalid/Unknown range computation type!";

// Stands for an exception class, which a table row cannot hold as a value; the switch in the test
// maps each enumerator to its class.
enum class refused_by {
    type,
    memory,
    dimensions,
    operation
};

/// Buffers with several faults: the first fault in the order of the checks is the one reported.
struct refusal_case {
    const char* name;
    refused_by by;
    const char* message;
    // Deferred, so that the buffers are made inside the running test, after the fixture's SetUp,
    // and not while the table of parameters is built.
    std::function<void()> call;
};

// The contents are all 1 because no refusal depends on them. The default arguments give GPU
// memory; a row that needs an output without a stream passes empty FactoryArgs instead.
std::shared_ptr<data::IGenericData> floats(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                           const data::MemoryFactory::FactoryArgs& args = gpu_args())
{
    return make_buffer<float>(columns, rows, channels, std::vector<float>(columns * rows * channels, 1.0f), args);
}

std::shared_ptr<data::IGenericData> shorts(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels)
{
    // `create` takes rows before columns, the reverse of this helper's parameters. The signed type
    // is one the arithmetic does not accept, either as operand or as output.
    return data::GenericData<short>::create(rows, columns, channels, gpu_args());
}

class CubeMathRefusal : public GpuTest, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(CubeMathRefusal, ReportsTheFirstFaultInOrder)
{
    const refusal_case& row = GetParam();
    // expect_refusal takes the exception class as a template argument, so each kind needs a call
    // of its own.
    switch (row.by) {
    case refused_by::type: test::expect_refusal<common::exception_cast_error_dynamic>(row.call, row.message); break;
    case refused_by::memory: test::expect_refusal<common::exception_implementation_error>(row.call, row.message); break;
    case refused_by::dimensions: test::expect_refusal<common::exception_invalid_argument>(row.call, row.message); break;
    case refused_by::operation: test::expect_refusal<common::exception_enum_not_handled>(row.call, row.message); break;
    }
}

// Most rows carry a second, later fault that must stay unreported. With operands of 2 and 3
// columns and a null output, for example, the destination type is named and not the dimensions;
// with unfit operands and operation 7, the operands are named. The operation comes last, so its
// rows have buffers that fit in every respect.
INSTANTIATE_TEST_SUITE_P(
    Faults, CubeMathRefusal,
    ::testing::Values(
        refusal_case{"null_first_before_second", refused_by::type, source,
                     [] { compute_math(nullptr, shorts(2, 1, 1), nullptr, MathType::add); }},
        refusal_case{"first_of_signed_elements", refused_by::type, source,
                     [] { compute_math(shorts(2, 1, 1), floats(2, 1, 1), floats(2, 1, 1), MathType::add); }},
        refusal_case{"read_only_first", refused_by::type, source,
                     [] { compute_math(floats(2, 1, 1)->freeze(), floats(2, 1, 1), floats(2, 1, 1), MathType::add); }},
        refusal_case{
            "second_of_other_supported_type", refused_by::type, source,
            [] {
                // Both element types are supported on their own, but the operands have to share
                // one. The mismatch is reported as a fault of the source data.
                compute_math(make_buffer<double>(2, 1, 1, {1, 2}), floats(2, 1, 1), floats(2, 1, 1), MathType::add);
            }},
        refusal_case{"null_second_before_output", refused_by::type, source,
                     [] { compute_math(floats(2, 1, 1), nullptr, nullptr, MathType::add); }},
        refusal_case{"null_output_of_wrong_dimensions_too", refused_by::type, destination,
                     [] { compute_math(floats(2, 1, 1), floats(3, 1, 1), nullptr, MathType::add); }},
        refusal_case{"signed_output_of_wrong_dimensions", refused_by::type, destination,
                     [] { compute_math(floats(2, 1, 1), floats(2, 1, 1), shorts(5, 1, 1), MathType::add); }},
        refusal_case{"read_only_output", refused_by::type, destination,
                     [] { compute_math(floats(2, 1, 1), floats(2, 1, 1), floats(2, 1, 1)->freeze(), MathType::add); }},
        refusal_case{"host_output_of_wrong_dimensions", refused_by::memory, no_stream,
                     [] {
                         // The output is in host memory and has the wrong size, and the operands
                         // do not fit each other either. The missing stream is found first, so
                         // memory is checked before any dimension.
                         compute_math(floats(2, 1, 1), floats(3, 1, 1),
                                      floats(5, 1, 1, data::MemoryFactory::FactoryArgs{}), MathType::add);
                     }},
        refusal_case{"operands_unfit_and_output_wrong", refused_by::dimensions, operands,
                     [] { compute_math(floats(2, 1, 1), floats(3, 1, 2), floats(1, 1, 1), MathType::add); }},
        refusal_case{"operands_unfit_and_operation_7", refused_by::dimensions, operands,
                     [] { compute_math(floats(3, 1, 1), floats(3, 2, 2), floats(3, 2, 2), MathType{7}); }},
        refusal_case{"output_of_other_channels", refused_by::dimensions, output,
                     [] { compute_math(floats(1, 1, 1), floats(3, 2, 2), floats(3, 2, 1), MathType::add); }},
        refusal_case{"output_of_other_rows_and_operation_6", refused_by::dimensions, output,
                     [] { compute_math(floats(1, 1, 1), floats(3, 2, 2), floats(3, 1, 2), MathType{6}); }},
        refusal_case{"operation_6", refused_by::operation, operation,
                     [] { compute_math(floats(1, 1, 1), floats(3, 2, 2), floats(3, 2, 2), MathType{6}); }},
        refusal_case{"negative_operation", refused_by::operation, operation,
                     [] { compute_math(floats(1, 1, 1), floats(3, 2, 2), floats(3, 2, 2), MathType{-1}); }}),
    [](const auto& row) { return std::string(row.param.name); });

class CubeMathOperationCheck : public GpuTest {};

TEST_F(CubeMathOperationCheck, ComesAfterTheWaitsAndLaunchesNothing)
{
    // Both inputs share this stream, which makes it visible whether the waits are counted per
    // input or per stream.
    const cudaStream_t inputs = new_stream();
    const cudaStream_t output_stream = new_stream();
    const auto first = floats(1, 1, 1, gpu_args(inputs));
    const auto second = floats(3, 2, 2, gpu_args(inputs));
    // Had the addition run, each of the 12 elements would be 1 + 1 = 2, so the preset -1 shows
    // that nothing was written.
    const auto out = make_buffer<float>(3, 2, 2, std::vector<float>(12, -1.0f), gpu_args(output_stream));
    // Asking for the device pointer now puts whatever that request queues ahead of the snapshot
    // below, so that it is not taken for work of the refused call.
    out->get_const_device_anonymous();
    const std::size_t before = halvex_cuda::stream_operations(output_stream).size();
    test::expect_refusal<common::exception_enum_not_handled>([&] { compute_math(first, second, out, MathType{6}); },
                                                             operation);
    const auto log = halvex_cuda::stream_operations(output_stream);
    std::vector<halvex_cuda::operation_kind> kinds;
    // Starts at the snapshot, so only operations queued by the call itself are collected, in the
    // order they were queued.
    for (std::size_t i = before; i < log.size(); ++i) {
        kinds.push_back(log[i].kind);
    }
    EXPECT_EQ(kinds, (std::vector<halvex_cuda::operation_kind>{halvex_cuda::operation_kind::event_wait,
                                                               halvex_cuda::operation_kind::event_wait}))
        << "one wait per input, even on a shared stream, and no kernel";
    EXPECT_EQ(values_of(*out), std::vector<float>(12, -1.0f));
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::cube_math_shape_test
