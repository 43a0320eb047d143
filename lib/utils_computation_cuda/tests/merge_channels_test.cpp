// Channel merging: the contract, capped and converted values, every type pair against the host reference, refusals
// in their order, stream order with inputs on other streams, and sizes the kernels cannot index.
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
#include <halvex/cuda/computation/merge_channels.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "contract/operation_contract.hpp"
#include "cube_math_reference.hpp"
#include "element_pairs.hpp"
#include "gpu_buffers.hpp"
#include "unreachable_memory.hpp"
#include "value_text.hpp"

namespace halvex::cuda::computation::testing::merge_channels_test {
namespace {
namespace hd = halvex::data;
using halvex_cuda::operation_kind;
using buffer_list = std::vector<std::shared_ptr<hd::IGenericData>>;
using enum element_kind;

// These texts are compared with what mergeChannels throws, so a change of wording there has to be
// repeated here.
constexpr const char* no_inputs = "MergeChannels called with zero input channels!";
constexpr const char* source_refusal = "Invalid datatype encountered for source data in MergeChannels operator!";
constexpr const char* mixed_refusal = "MergeChannels: Not all input channels have the same type!";
constexpr const char* destination_refusal = "Invalid datatype encountered for destination data in Range operator!";
// Comes from the memory class, not from the merge: host memory has no stream, so the call ends
// when it asks for one. The contract expects it for each buffer role and for the host route.
constexpr const char* no_stream = "MemoryHostTyped has no cuda stream to get!";
// Used in three ways below: as a pixel value, as a limit that caps nothing, and as the mark for an
// expected NaN.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Describes one input for the contract suite. The offset keeps the two inputs apart, so swapped
// channels would show; it is captured by value because the factory runs after this function has
// returned.
buffer_role merge_input(const char* name, const char* refusal, float offset)
{
    return {name, false, refusal, no_stream, [offset](const hd::MemoryFactory::FactoryArgs& args) {
                std::vector<float> values(12);
                for (std::size_t i = 0; i < values.size(); ++i) {
                    // Twelve values for 4 x 3 pixels, in steps of 20.5. With offset 7 the last one
                    // is 7 + 20.5 x 11 = 232.5, so the contract's limit of 255 caps none of them.
                    values[i] = offset + 20.5f * static_cast<float>(i);
                }
                return std::shared_ptr<hd::IGenericData>(make_buffer<float>(4, 3, 1, values, args));
            }};
}

// Builds the description from which the shared OperationContract tests exercise mergeChannels. The
// order of the roles is the order in which the call receives its buffers.
operation_contract merge_contract()
{
    operation_contract contract;
    contract.name = "mergeChannels";
    // The two inputs have different refusals because the first one settles the element type: a bad
    // first input is an invalid source, while a bad second one merely fails to match the first.
    contract.roles = {merge_input("first", source_refusal, 3.0f),
                      merge_input("second", mixed_refusal, 7.0f),
                      {"output", true, destination_refusal, no_stream, [](const hd::MemoryFactory::FactoryArgs& args) {
                           // Filled with ones instead of being left uninitialised, so the output
                           // has known content before the call. 24 is 4 x 3 pixels of 2 channels,
                           // one for each input.
                           return std::shared_ptr<hd::IGenericData>(
                               make_buffer<unsigned char>(4, 3, 2, std::vector<unsigned char>(24, 1), args));
                       }}};
    contract.call = [](const buffer_list& buffers) { mergeChannels({buffers[0], buffers[1]}, buffers[2], 255.0f); };
    contract.host_route_refusal = no_stream;
    return contract;
}

INSTANTIATE_TEST_SUITE_P(MergeChannels, OperationContract, ::testing::Values(merge_contract()), contract_name);

/// One pixel merged from one value per input.
struct merge_row {
    const char* name;
    element_kind input;
    element_kind output;
    // One value per input. A double holds each value of the 32-bit element types exactly, so
    // nothing is lost before the cast to the input type.
    std::vector<double> values;
    float limit;
    std::vector<double> expected;  // NaN: a NaN
};

class MergeChannelsValues : public GpuTest, public ::testing::WithParamInterface<merge_row> {};

TEST_P(MergeChannelsValues, CapsFromAboveAndConverts)
{
    const merge_row& row = GetParam();
    // The element kinds are runtime values. Two nested dispatches turn them into the types T and
    // U, and both return doubles so that one comparison serves all the rows.
    const std::vector<double> got = with_element_type(row.input, [&](auto input) {
        using T = typename decltype(input)::type;
        buffer_list inputs;
        for (const double v : row.values) {
            // Each value becomes an image of a single pixel, so channel c of the merged pixel
            // comes from input c.
            inputs.push_back(make_buffer<T>(1, 1, 1, {static_cast<T>(v)}));
        }
        return with_element_type(row.output, [&](auto output) {
            using U = typename decltype(output)::type;
            const auto merged = make_buffer<U>(1, 1, row.values.size(), {});
            mergeChannels(inputs, merged, row.limit);
            std::vector<double> result;
            for (const U v : values_of(*merged)) {
                result.push_back(static_cast<double>(v));
            }
            return result;
        });
    });
    ASSERT_EQ(got.size(), row.expected.size());
    for (std::size_t c = 0; c < got.size(); ++c) {
        // NaN compares unequal to itself, so EXPECT_EQ would fail even on the right result.
        if (std::isnan(row.expected[c])) {
            EXPECT_TRUE(std::isnan(got[c])) << "channel " << c;
        } else {
            EXPECT_EQ(got[c], row.expected[c]) << "channel " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MergeChannelsValues,
    ::testing::Values(
        merge_row{"f32_into_u8", f32, u8, {12.9, 300.7, -3.0}, 255.0f, {12, 255, 0}},
        merge_row{"f32_into_f32", f32, f32, {12.9, 300.7, -3.0}, 255.0f, {static_cast<double>(12.9f), 255.0, -3.0}},
        merge_row{"u8_copied", u8, u8, {0, 7, 255}, 255.0f, {0, 7, 255}},
        merge_row{"limit_above_u8_keeps_low_bits", f32, u8, {300}, 1000.0f, {44}},
        merge_row{"u32_through_float", u32, u32, {16777217}, 1e9f, {16777216}},
        merge_row{"f64_through_float", f64, f64, {0.1}, 1.0f, {0.100000001490116119384765625}},
        merge_row{"nan_into_f32_and_u8", f32, f32, {nan}, 255.0f, {nan}},
        merge_row{"nan_into_u8", f32, u8, {nan}, 255.0f, {0}},
        merge_row{"nan_limit_caps_nothing", f32, f32, {300, 5e9}, nan, {300, 5e9}},
        merge_row{"one_input", u16, u16, {40000}, 300.0f, {300}}),
    [](const auto& row) { return std::string(row.param.name); });

class MergeChannelsReference : public GpuTest, public ::testing::WithParamInterface<element_pair> {};

// Recomputes each merged element on the host and compares it with the device result, for one pair
// of input and output types.
template <typename T, typename U>
void expect_pair_matches_reference()
{
    const std::vector<T> first = edge_values<T>();
    // The second input is the first one reversed, so a pixel pairs an edge value with its mirror
    // image and a mix-up of the inputs shows.
    std::vector<T> second(first.rbegin(), first.rend());
    const auto columns = first.size();
    // One output serves all four limits; each call has to overwrite what the one before it left.
    const auto merged = make_buffer<U>(columns, 1, 2, {});
    // 255 is the largest unsigned char, 70000 lies above the 16-bit range, -1 pulls zero and all
    // positive values below zero before the conversion, and NaN caps nothing.
    for (const float limit : {255.0f, 70000.0f, -1.0f, nan}) {
        SCOPED_TRACE("limit " + text(limit));
        mergeChannels({make_buffer<T>(columns, 1, 1, first), make_buffer<T>(columns, 1, 1, second)}, merged, limit);
        const std::vector<U> got = values_of(*merged);
        for (std::size_t p = 0; p < columns; ++p) {
            for (const auto& [c, value] : {std::pair{0, first[p]}, std::pair{1, second[p]}}) {
                // The detour through float is part of the expected result: wide integers and
                // doubles lose digits here even when input and output have the same type.
                const float v = reference::convert<float>(value);
                // The form of the comparison matters. With NaN on either side it is false and v
                // stays; written as v < limit ? v : limit, a NaN pixel would turn into the limit.
                const U want = reference::convert<U>(v > limit ? limit : v);
                // Channels are interleaved, so pixel p has its two elements at 2p and 2p + 1.
                EXPECT_TRUE(matches_reference(MathType::add, got[2 * p + c], want))  // bit for bit
                    << text(value) << " gave " << text(got[2 * p + c]) << ", expected " << text(want);
            }
        }
    }
}

TEST_P(MergeChannelsReference, EveryValueCappedAndConverted)
{
    with_element_pair(GetParam(), [](auto input, auto output) {
        expect_pair_matches_reference<typename decltype(input)::type, typename decltype(output)::type>();
    });
}

INSTANTIATE_TEST_SUITE_P(Pairs, MergeChannelsReference, ::testing::ValuesIn(all_element_pairs()), element_pair_name);

/// A call refused in its order: which inputs and output it gets, and how many waits it queues before refusing.
struct refusal_row {
    const char* name;
    // Receives the call and checks its refusal. Hiding the exception type in a function lets rows
    // with different exceptions share one struct.
    std::function<void(const std::function<void()>&)> expect;
    // Factories instead of finished buffers: the rows are built when the tests are registered,
    // while streams and buffers are first made inside the test body, after the host route has been
    // skipped.
    std::function<buffer_list(cudaStream_t)> inputs;
    std::function<std::shared_ptr<hd::IGenericData>(cudaStream_t)> output;
    std::size_t waits;
};

// Fixes the exception type and the message, and leaves the call to be supplied later. The pointer
// itself is captured, so the message must outlive the row; string literals do.
template <typename E>
std::function<void(const std::function<void()>&)> refusal(const char* message)
{
    return [message](const std::function<void()>& call) { test::expect_refusal<E>(call, message); };
}

template <typename T>
std::shared_ptr<hd::IGenericData> image(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                        cudaStream_t stream)
{
    // With zero channels the vector is empty, and make_buffer then copies nothing, which lets the
    // same helper build the input without channels.
    auto item = make_buffer<T>(columns, rows, channels, std::vector<T>(columns * rows * channels, static_cast<T>(9)),
                               gpu_args(stream));
    // Asks for the device pointer now, so that whatever this first request queues is in the
    // stream's log before the test notes its position.
    item->get_const_device_anonymous();
    return item;
}

// The output that rows use when the fault lies with the inputs: 4 x 3 pixels with room for three
// of them.
std::shared_ptr<hd::IGenericData> rgb_output(cudaStream_t stream)
{
    return image<unsigned char>(4, 3, 3, stream);
}

class MergeChannelsRefusals : public GpuTest, public ::testing::WithParamInterface<refusal_row> {};

TEST_P(MergeChannelsRefusals, InTheirOrderWithOnlyEarlierWaitsQueued)
{
    const refusal_row& row = GetParam();
    const cudaStream_t input_stream = new_stream();
    // Kept apart from the input stream, because inputs on the output's own stream need no wait and
    // the count of waits would then say nothing.
    const cudaStream_t output_stream = new_stream();
    const buffer_list inputs = row.inputs(input_stream);
    const auto output = row.output(output_stream);
    // One row passes no output at all, hence the guard here and at the end. The copy is taken
    // before the call, to show afterwards that a refused call leaves the output untouched.
    const auto content = output ? peek_device(*output) : std::vector<unsigned char>{};
    const std::size_t before = halvex_cuda::stream_operations(output_stream).size();
    row.expect([&] { mergeChannels(inputs, output, 255.0f); });
    std::vector<operation_kind> queued;
    const auto log = halvex_cuda::stream_operations(output_stream);
    for (std::size_t i = before; i < log.size(); ++i) {
        queued.push_back(log[i].kind);
    }
    // Compares the whole log since the call, so an allocation, a copy or a kernel fails the test
    // just as a wrong number of waits does.
    EXPECT_EQ(queued, std::vector<operation_kind>(row.waits, operation_kind::event_wait)) << "nothing allocated";
    if (output) {
        EXPECT_EQ(peek_device(*output), content);
    }
}

// Several rows would also break a later rule, and the expected message shows which check comes
// first. The first row has neither inputs nor output, and the missing inputs are reported. In the
// rows that fail on an input's type, a single input or a pair meets an output of three channels,
// so types are checked before the channel count.
INSTANTIATE_TEST_SUITE_P(
    Order, MergeChannelsRefusals,
    ::testing::Values(
        refusal_row{"no_inputs_before_the_output", refusal<common::exception_invalid_argument>(no_inputs),
                    [](cudaStream_t) { return buffer_list{}; },
                    [](cudaStream_t) { return std::shared_ptr<hd::IGenericData>(); }, 0},
        refusal_row{"first_input_of_another_type", refusal<common::exception_cast_error_dynamic>(source_refusal),
                    [](cudaStream_t s) { return buffer_list{image<short>(4, 3, 1, s)}; }, rgb_output, 0},
        refusal_row{"first_input_read_only", refusal<common::exception_cast_error_dynamic>(source_refusal),
                    [](cudaStream_t s) { return buffer_list{image<float>(4, 3, 1, s)->freeze()}; }, rgb_output, 0},
        refusal_row{"later_input_of_another_type", refusal<common::exception_cast_error_dynamic>(mixed_refusal),
                    [](cudaStream_t s) {
                        // Both types are supported on their own; the float input is refused
                        // because the first one settled on unsigned char.
                        return buffer_list{image<unsigned char>(4, 3, 1, s), image<float>(4, 3, 1, s)};
                    },
                    rgb_output, 0},
        refusal_row{"later_input_empty", refusal<common::exception_cast_error_dynamic>(mixed_refusal),
                    [](cudaStream_t s) {
                        // An empty later input gets the message for mixed types, not one of its
                        // own.
                        return buffer_list{image<float>(4, 3, 1, s), nullptr};
                    },
                    rgb_output, 0},
        refusal_row{"output_of_another_type", refusal<common::exception_cast_error_dynamic>(destination_refusal),
                    [](cudaStream_t s) { return buffer_list{image<float>(4, 3, 1, s)}; },
                    [](cudaStream_t s) { return image<short>(4, 3, 1, s); }, 0},
        refusal_row{
            "channel_count",
            refusal<common::exception_invalid_argument>(
                "MergeChannels: Output channel count does not match input element count!"),
            [](cudaStream_t s) {
                // Three inputs against four output channels; resolution and element types are in
                // order, which leaves the count as the one reason to refuse.
                return buffer_list{image<float>(4, 3, 1, s), image<float>(4, 3, 1, s), image<float>(4, 3, 1, s)};
            },
            [](cudaStream_t s) { return image<unsigned char>(4, 3, 4, s); }, 0},
        refusal_row{
            "input_of_no_channel",
            refusal<common::exception_invalid_argument>("MergeChannels: Input element has more than one channel!"),
            [](cudaStream_t s) {
                // The rule is exactly one channel per input, so zero is refused with the same
                // message as two would be. The faulty input comes first, so no wait has been
                // queued yet.
                return buffer_list{image<float>(4, 3, 0, s), image<float>(4, 3, 1, s), image<float>(4, 3, 1, s)};
            },
            rgb_output, 0},
        refusal_row{
            "second_input_of_other_columns_after_the_first_wait",
            refusal<common::exception_invalid_argument>(
                "MergeChannels: Input element does not match spatial resolution of output!"),
            [](cudaStream_t s) {
                // Inputs are checked and waited for one at a time. The first passes and queues its
                // wait, then the second fails with 5 columns against 4, so one wait remains in the
                // log and the third input is never reached.
                return buffer_list{image<float>(4, 3, 1, s), image<float>(5, 3, 1, s), image<float>(4, 3, 1, s)};
            },
            rgb_output, 1}),
    [](const auto& row) { return std::string(row.param.name); });

class MergeChannelsStreams : public GpuTest {};

TEST_F(MergeChannelsStreams, WaitsForEveryInputThenUploadsLaunchesAndFreesInOrder)
{
    // Deferred streams keep the fills below pending until something waits for them, so a forgotten
    // wait would merge the old values instead.
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    const cudaStream_t one = new_stream();
    const cudaStream_t other = new_stream();
    const auto first = make_buffer<float>(2, 2, 1, {1, 2, 3, 4}, gpu_args(one));
    // Shares its stream with the first input on purpose: the log below still shows three waits,
    // one for each input and not one for each stream.
    const auto second = make_buffer<float>(2, 2, 1, {5, 6, 7, 8}, gpu_args(one));
    const auto third = make_buffer<float>(2, 2, 1, {9, 10, 11, 12}, gpu_args(other));
    const auto output = make_buffer<unsigned short>(2, 2, 3, {}, gpu_args(new_stream()));
    // Work each input's stream holds before the call: a fill with bytes of 64, the float 3.0039...
    for (const auto& input : {first, second, third}) {
        // The fill replaces the values 1 to 12 given above. If the merge ran before it, those
        // numbers would appear in the output.
        ASSERT_EQ(
            cudaMemsetAsync(input->memory()->get_mutable_device(), 64, input->totalBytes(), input->get_cuda_stream()),
            cudaSuccess);
    }
    const cudaStream_t stream = output->get_cuda_stream();
    // Noted after the output's creation and just before the call, so the log from here on is the
    // work of mergeChannels alone.
    const std::size_t before = halvex_cuda::stream_operations(stream).size();
    mergeChannels({first, second, third}, output, 255.0f);
    std::vector<operation_kind> queued;
    const auto log = halvex_cuda::stream_operations(stream);
    for (std::size_t i = before; i < log.size(); ++i) {
        queued.push_back(log[i].kind);
    }
    // The waits come first, so the kernel cannot overtake the inputs' streams. The allocation and
    // copy bring a temporary to the device, and its free has to follow the kernel that reads it.
    EXPECT_EQ(queued,
              (std::vector<operation_kind>{operation_kind::event_wait, operation_kind::event_wait,
                                           operation_kind::event_wait, operation_kind::allocation, operation_kind::copy,
                                           operation_kind::kernel, operation_kind::free}));
    // 3.0039 becomes 3 in an unsigned short, for all 2 x 2 x 3 = 12 elements.
    EXPECT_EQ(values_of(*output), std::vector<unsigned short>(12, 3));
}

// Work on one stream already runs in the order it was queued, so an event would add cost without
// adding any ordering.
TEST_F(MergeChannelsStreams, InputsOnTheOutputsStreamTakeNoEvent)
{
    const cudaStream_t stream = new_stream();
    const auto input = make_buffer<float>(2, 1, 1, {1, 2}, gpu_args(stream));
    const auto output = make_buffer<float>(2, 1, 2, {}, gpu_args(stream));
    input->get_const_device_anonymous();
    // The same buffer may be given twice. Each pixel then carries its value in both channels,
    // which gives 1, 1, 2, 2.
    mergeChannels({input, input}, output, 255.0f);
    EXPECT_EQ(halvex_cuda::count_operations(stream, operation_kind::event_record), 0U);
    EXPECT_EQ(halvex_cuda::count_operations(stream, operation_kind::event_wait), 0U);
    EXPECT_EQ(values_of(*output), (std::vector<float>{1, 1, 2, 2}));
}

TEST_F(MergeChannelsStreams, ImageWithoutPixelsUploadsAndLaunchesNothing)
{
    const cudaStream_t stream = new_stream();
    const auto input = make_buffer<float>(0, 3, 1, {}, gpu_args(stream));
    const auto output = make_buffer<float>(0, 3, 2, {}, gpu_args(stream));
    const std::size_t before = halvex_cuda::stream_operations(stream).size();
    mergeChannels({input, input}, output, 255.0f);
    EXPECT_EQ(halvex_cuda::stream_operations(stream).size(), before);
    // A launch over an empty grid is an error in CUDA, so the merge has to return before
    // launching; otherwise the error would stay behind for a later, unrelated check to find.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(MergeChannelsStreams, RefusesOutputsTheKernelsCannotIndexBeforeAnyDevicePointer)
{
    const cudaStream_t stream = new_stream();
    // Each input has 65536 x 32768 = 2^31 elements, which fits 32 bits. The two output channels
    // double that to 2^32, so the limit has to be checked on the output.
    const auto input = unreachable<float>(65536, 32768, 1, stream);
    const auto output = unreachable<float>(65536, 32768, 2, stream);  // 2^32 elements
    test::expect_refusal<common::exception_invalid_argument>(
        [&] {
            mergeChannels({input, input}, output, 255.0f);
        },
        "MergeChannels cannot process data - Buffer too large!");
    // Counted from the start of the log, not from a noted position: neither building the buffers
    // nor the refused call may queue anything, not even a wait.
    EXPECT_EQ(halvex_cuda::stream_operations(stream).size(), 0U);
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::merge_channels_test
