// Channel extraction: the three entry points under the contract, copied values for every element type, refusals in
// their order, band numbers and sizes the kernels cannot reach, and the buffers the creating forms make.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/extract_channel.hpp>
#include <halvex/cuda/data/cuda_memory_pool.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "contract/operation_contract.hpp"
#include "cube_math_reference.hpp"
#include "gpu_buffers.hpp"
#include "unreachable_memory.hpp"

namespace halvex::cuda::computation::testing::extract_channel_test {
namespace {
namespace hd = halvex::data;
using halvex_cuda::operation_kind;
using buffer_list = std::vector<std::shared_ptr<hd::IGenericData>>;

// Tests copying chosen bands of a channel-interleaved cube into a given output, into a new buffer,
// or one band at a time. Each form runs under the shared operation contract and then in suites of
// its own for values, refusals, size limits and created buffers. Besides comparing elements, the
// tests read the operation log of a stream to see what a call queued. A log therefore has to be
// sampled before the call, or cut at the right entry, and before results are read back.
constexpr const char* no_stream = "MemoryHostTyped has no cuda stream to get!";
constexpr const char* channels_type = "CUDA Extract Channels: Received invalid input data type!";
constexpr const char* channel_type = "CUDA Extract Channel: Received invalid input data type!";

/// Element (pixel p, channel c) of a columns x rows x channels test cube holds 10 c + p + 1.
template <typename T>
std::vector<T> cube_values(std::uint64_t pixels, std::uint64_t channels)
{
    std::vector<T> values(pixels * channels);
    for (std::uint64_t p = 0; p < pixels; ++p) {
        for (std::uint64_t c = 0; c < channels; ++c) {
            // Pixel 2, channel 3 holds 30 + 2 + 1 = 33. The largest cube used here has 15 pixels
            // and 7 channels and tops out at 60 + 14 + 1 = 75, so the cast is exact even for u8.
            values[p * channels + c] = static_cast<T>(10 * c + p + 1);
        }
    }
    return values;
}

std::shared_ptr<hd::IGenericData> contract_cube(const hd::MemoryFactory::FactoryArgs& args)
{
    // The 12 pixels are 4 columns by 3 rows, and the value list has to match these extents.
    return make_buffer<unsigned short>(4, 3, 3, cube_values<unsigned short>(12, 3), args);
}

std::shared_ptr<hd::IGenericData> frozen_contract_cube(const hd::MemoryFactory::FactoryArgs& args)
{
    return contract_cube(args)->freeze();
}

operation_contract given_output_contract()
{
    // The input may be a read-only view in this form, so that departure is listed as accepted and
    // not as a refusal.
    buffer_role input{"input", false, channels_type, no_stream, contract_cube};
    input.departures = {{"read_only_view", {departure::outcome::accepted, {}}}};
    // The output starts as 65535, a value that band 2 never holds (its elements run from 21 to
    // 32), so an element left unwritten stands out. Its single channel matches the single band in
    // the call.
    const buffer_role output{"output", true, channels_type, no_stream, [](const hd::MemoryFactory::FactoryArgs& args) {
                                 return std::shared_ptr<hd::IGenericData>(make_buffer<unsigned short>(
                                     4, 3, 1, std::vector<unsigned short>(12, 65535), args));
                             }};
    operation_contract contract;
    contract.name = "extractChannels_into_output";
    contract.roles = {input, output};
    contract.call = [](const buffer_list& buffers) { extractChannels(buffers[0], buffers[1], {2}); };
    contract.host_route_refusal = no_stream;
    return contract;
}

/// The creating forms take read-only inputs: the role's valid buffer is a view, and a view of it is itself.
buffer_role frozen_input(const char* refusal)
{
    buffer_role input{"input", false, refusal, no_stream, frozen_contract_cube};
    input.departures = {{"read_only_view", {departure::outcome::accepted, {}}}};
    return input;
}

operation_contract creating_contract()
{
    operation_contract contract;
    contract.name = "extractChannels_into_new_buffer";
    contract.roles = {frozen_input(channels_type)};
    // The bands are listed in descending order, so a result in ascending order would be wrong.
    contract.create = [](const buffer_list& buffers) { return extractChannels(buffers[0], {2, 0}); };
    contract.host_route_refusal = no_stream;
    return contract;
}

operation_contract single_band_contract()
{
    operation_contract contract;
    contract.name = "extractChannel";
    // This form has its own refusal text, channel_type, which differs from channels_type only in
    // the singular.
    contract.roles = {frozen_input(channel_type)};
    contract.create = [](const buffer_list& buffers) { return extractChannel(buffers[0], 1, false); };
    contract.host_route_refusal = no_stream;
    return contract;
}

// The tests themselves come from the OperationContract suite; only the three descriptions are
// supplied here.
INSTANTIATE_TEST_SUITE_P(ExtractChannel, OperationContract,
                         ::testing::Values(given_output_contract(), creating_contract(), single_band_contract()),
                         contract_name);

enum class entry {
    given_output,
    creating,
    single_band
};

// One call to run: which entry point, which bands in which order, and how the band numbers are
// expected to reach the kernel. The single-band form reads only the first entry of bands.
struct extraction_row {
    const char* name;
    entry form;
    std::vector<unsigned int> bands;
    bool band_array;  // whether the bands travel as a device temporary
};

class ExtractChannelValues : public GpuTest, public ::testing::WithParamInterface<extraction_row> {};

// Columns, rows and channels all differ, so mixed-up extents show in the results. Several tests
// below write the pixel count 5 * 3 as a literal 15, which has to change along with these
// constants.
constexpr std::uint64_t columns = 5;
constexpr std::uint64_t rows = 3;
constexpr std::uint64_t channels = 7;

template <typename T>
void expect_extraction(const extraction_row& row)
{
    // The input gets a stream of its own, and the given output gets another, so the call has to
    // work across two streams.
    const cudaStream_t input_stream = new_stream();
    const auto values = cube_values<T>(columns * rows, channels);
    const auto cube = make_buffer<T>(columns, rows, channels, values, gpu_args(input_stream));
    const std::uint64_t n = row.bands.size();
    std::shared_ptr<hd::GenericData<T>> output;
    std::size_t log_start = 0;
    switch (row.form) {
    case entry::given_output: {
        output = make_buffer<T>(columns, rows, n, {}, gpu_args(new_stream()));
        // Sampled after the output is made and before the call, so that operations already in the
        // log are not counted as the call's.
        log_start = halvex_cuda::stream_operations(output->get_cuda_stream()).size();
        extractChannels(cube, output, row.bands);
        break;
    }
    case entry::creating:
        // The creating forms take only read-only inputs, hence freeze(). The cast gives null if
        // the new buffer has another element type than T, which the assertion after the switch
        // reports.
        output = std::dynamic_pointer_cast<hd::GenericData<T>>(extractChannels(cube->freeze(), row.bands));
        break;
    case entry::single_band:
        output = std::dynamic_pointer_cast<hd::GenericData<T>>(extractChannel(cube->freeze(), row.bands[0], true));
        break;
    }
    ASSERT_NE(output, nullptr) << "the input's element type";
    // The log is copied before values_of reads the output, so nothing that the reading queues can
    // enter the count.
    const auto log = halvex_cuda::stream_operations(output->get_cuda_stream());
    if (row.form != entry::given_output) {
        // A new buffer's stream comes from the pool with a history: this call's work follows its wait for the input.
        for (std::size_t i = 0; i < log.size(); ++i) {
            // Ends up one past the last event wait in the log, or stays 0 if there is none. With
            // waits at entries 2 and 6, counting starts at entry 7.
            log_start = log[i].kind == operation_kind::event_wait ? i + 1 : log_start;
        }
    }
    std::vector<T> expected;
    for (std::uint64_t p = 0; p < columns * rows; ++p) {
        // Bands are taken in the order listed and repeats are kept. For bands 5, 0, 5 pixel 0
        // gives 51, 1, 51.
        for (const unsigned int band : row.bands) {
            expected.push_back(values[p * channels + band]);
        }
    }
    std::size_t allocations = 0;
    for (std::size_t i = log_start; i < log.size(); ++i) {
        allocations += log[i].kind == operation_kind::allocation ? 1 : 0;
    }
    // A band list that travels through device memory shows up as exactly one allocation on the
    // output's stream; a band passed by value leaves none.
    EXPECT_EQ(allocations, row.band_array ? 1U : 0U);
    EXPECT_EQ(values_of(*output), expected);
    EXPECT_EQ(output->getChannels(), n);
}

// The element types are looped over inside the test, so each row covers five of them and the trace
// names the one that failed.
TEST_P(ExtractChannelValues, CopiesTheListedBandsOfEveryPixelForEveryElementType)
{
    for (const element_kind kind :
         {element_kind::u8, element_kind::u16, element_kind::u32, element_kind::f32, element_kind::f64}) {
        SCOPED_TRACE(kind_name(kind));
        with_element_type(kind, [&](auto type) { expect_extraction<typename decltype(type)::type>(GetParam()); });
    }
}

// One band into a given output goes by value, but the creating form uses a device array even for a
// single band. Band 6 is the last of the seven channels, and 5, 0, 5 covers both repeats and bands
// out of order.
INSTANTIATE_TEST_SUITE_P(
    Forms, ExtractChannelValues,
    ::testing::Values(extraction_row{"one_band_into_output_by_value", entry::given_output, {4}, false},
                      extraction_row{"repeated_bands_into_output", entry::given_output, {5, 0, 5}, true},
                      extraction_row{"last_band_into_output", entry::given_output, {6}, false},
                      extraction_row{"repeated_bands_into_new_buffer", entry::creating, {5, 0, 5}, true},
                      extraction_row{"one_band_into_new_buffer_through_the_list", entry::creating, {3}, true},
                      extraction_row{"single_band", entry::single_band, {6}, false}),
    [](const auto& row) { return std::string(row.param.name); });

/// A call that must be refused before anything is made or queued.
struct refusal_row {
    const char* name;
    // Gets a valid cube and a valid one-channel output. A row replaces or freezes whichever of
    // them it wants refused.
    std::function<void(const std::shared_ptr<hd::GenericData<unsigned short>>& cube,
                       const std::shared_ptr<hd::GenericData<unsigned short>>& output)>
        call;
    // Runs the call and checks the exception type and message, so the type can differ from row to
    // row without making the test a template.
    std::function<void(const std::function<void()>& call)> expect;
};

class ExtractChannelRefusals : public GpuTest, public ::testing::WithParamInterface<refusal_row> {};

TEST_P(ExtractChannelRefusals, RefusesBeforeMakingOrQueuingAnything)
{
    const cudaStream_t stream = new_stream();
    const auto cube = make_buffer<unsigned short>(columns, rows, channels, cube_values<unsigned short>(15, channels),
                                                  gpu_args(stream));
    const auto output = make_buffer<unsigned short>(columns, rows, 1, std::vector<unsigned short>(15, 9),
                                                    gpu_args(stream));
    // The device pointers are fetched before the log is counted, so whatever that queues is not
    // mistaken for work of the refused call.
    cube->get_const_device_anonymous();
    output->get_const_device_anonymous();
    const std::size_t queued = halvex_cuda::stream_operations(stream).size();
    const auto held = cuda::data::CudaMemoryPool::getInstance().statistics().held_bytes;
    GetParam().expect([&] { GetParam().call(cube, output); });
    // The log is compared before values_of runs, since reading the output back could itself queue
    // operations.
    EXPECT_EQ(halvex_cuda::stream_operations(stream).size(), queued);
    EXPECT_EQ(cuda::data::CudaMemoryPool::getInstance().statistics().held_bytes, held) << "no buffer made";
    // The output still holds the nines it was created with, so the refused call wrote nothing into
    // it.
    EXPECT_EQ(values_of(*output), std::vector<unsigned short>(15, 9));
}

// Binds the exception type E at compile time and hides it behind a plain std::function. Only the
// message pointer is captured, so the text has to outlive the test, as a string literal does.
template <typename E>
std::function<void(const std::function<void()>&)> refusal(const char* message)
{
    return [message](const std::function<void()>& call) { test::expect_refusal<E>(call, message); };
}

/// A buffer of the cube's element type with other extents.
std::shared_ptr<hd::GenericData<unsigned short>> u16_buffer(std::uint64_t c, std::uint64_t r, std::uint64_t ch)
{
    return make_buffer<unsigned short>(c, r, ch, {});
}

using cube_ptr = std::shared_ptr<hd::GenericData<unsigned short>>;
constexpr const char* channel_count = "CUDA Extract Channels: Invalid number of channels in output!";
constexpr const char* spatial = "CUDA Extract Channels: Input and output spatial dimensions don't match!";

// The first row breaks two rules at once: a 4 x 2 output with 2 channels for one band has the
// wrong channel count and the wrong extents, and the count must be reported. The second row has 2
// channels for 2 bands, so only its missing row is wrong. Band 7 is the first past the seven
// channels, and the list 0, 7 shows that later entries are checked too.
INSTANTIATE_TEST_SUITE_P(
    Order, ExtractChannelRefusals,
    ::testing::Values(
        refusal_row{"channel_count_before_size",
                    [](const cube_ptr& cube, const cube_ptr&) { extractChannels(cube, u16_buffer(4, 2, 2), {1}); },
                    refusal<common::exception_invalid_value>(channel_count)},
        refusal_row{"one_row_fewer",
                    [](const cube_ptr& cube, const cube_ptr&) {
                        extractChannels(cube, u16_buffer(5, 2, 2), {1, 2});
                    },
                    refusal<common::exception_invalid_value>(spatial)},
        refusal_row{"output_of_another_type",
                    [](const cube_ptr& cube, const cube_ptr&) {
                        extractChannels(cube, make_buffer<float>(columns, rows, 1, {}), {1});
                    },
                    refusal<common::exception_cast_error_dynamic>(channels_type)},
        refusal_row{"read_only_output",
                    [](const cube_ptr& cube, const cube_ptr& output) { extractChannels(cube, output->freeze(), {1}); },
                    refusal<common::exception_cast_error_dynamic>(channels_type)},
        refusal_row{"band_past_the_channels_into_output",
                    [](const cube_ptr& cube, const cube_ptr& output) { extractChannels(cube, output, {7}); },
                    refusal<common::exception_invalid_value>("CUDA Extract Channels: Band index out of range!")},
        refusal_row{"band_past_the_channels_into_new_buffer",
                    [](const cube_ptr& cube, const cube_ptr&) {
                        extractChannels(cube->freeze(), {0, 7});
                    },
                    refusal<common::exception_invalid_value>("CUDA Extract Channels: Band index out of range!")},
        refusal_row{"band_past_the_channels_single",
                    [](const cube_ptr& cube, const cube_ptr&) { extractChannel(cube->freeze(), 7, false); },
                    refusal<common::exception_invalid_value>("CUDA Extract Channel: Band index out of range!")},
        refusal_row{"mutable_input_to_the_creating_form",
                    [](const cube_ptr& cube, const cube_ptr&) { extractChannels(cube, std::vector<unsigned int>{1}); },
                    refusal<common::exception_cast_error_dynamic>(channels_type)},
        refusal_row{"mutable_input_to_the_single_band_form",
                    [](const cube_ptr& cube, const cube_ptr&) { extractChannel(cube, 1, false); },
                    refusal<common::exception_cast_error_dynamic>(channel_type)}),
    [](const auto& row) { return std::string(row.param.name); });

struct size_row {
    const char* name;
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t channels;
    std::vector<unsigned int> bands;
    bool refused;
};

class ExtractChannelSizes : public GpuTest, public ::testing::WithParamInterface<size_row> {};

// The buffers have extents but no memory that could be reached, so huge sizes cost nothing. A call
// that passes the size check gets as far as asking for a pointer and fails with the buffer's own
// message. The two exceptions thus tell a size refusal from an accepted size, and in both cases
// the stream stays empty.
TEST_P(ExtractChannelSizes, RefusesWhatTheKernelsCannotIndexBeforeAnyDevicePointer)
{
    const size_row& row = GetParam();
    const cudaStream_t stream = new_stream();
    const auto input = unreachable(row.columns, row.rows, row.channels, stream);
    // The output has one channel per band and the input's extents, so no other check can refuse
    // the call ahead of the size check.
    const auto output = unreachable(row.columns, row.rows, row.bands.size(), stream);
    const auto call = [&] { extractChannels(input, output, row.bands); };
    if (row.refused) {
        test::expect_refusal<common::exception_invalid_argument>(call, "CUDA Extract Channels: Buffer too large!");
    } else {
        test::expect_refusal<common::exception_not_implemented>(call, unreachable_memory::message);
    }
    EXPECT_EQ(halvex_cuda::stream_operations(stream).size(), 0U);
}

// The shift is done in 64 bits; shifting a 32-bit 1 by 32 would be undefined.
constexpr std::uint64_t two_to_31 = std::uint64_t{1} << 31;
constexpr std::uint64_t two_to_32 = std::uint64_t{1} << 32;

// Adding 255 to 2^31 - 256 pixels gives 2^31 - 1, the largest signed 32-bit value, and one pixel
// more goes past it. 65536 * 32768 is 2^31, so the limit applies to the product and not to one
// extent. Three bands of 2^30 pixels make 3221225472 output elements, still below 2^32, while four
// bands reach 2^32 and are refused.
INSTANTIATE_TEST_SUITE_P(
    Limits, ExtractChannelSizes,
    ::testing::Values(size_row{"largest_pixel_count", two_to_31 - 256, 1, 2, {1}, false},
                      size_row{"pixels_whose_signed_block_count_wraps", two_to_31 - 255, 1, 2, {1}, true},
                      size_row{"pixels_as_a_product", 65536, 32768, 2, {1}, true},
                      size_row{"three_bands_of_a_billion_pixels", 1 << 30, 1, 2, {1, 0, 1}, false},
                      size_row{"four_bands_of_a_billion_pixels", 1 << 30, 1, 2, {1, 0, 1, 0}, true},
                      size_row{"channels_beyond_32_bits", 1, 1, two_to_32, {1}, true}),
    [](const auto& row) { return std::string(row.param.name); });

class ExtractChannelBuffers : public GpuTest {};

TEST_F(ExtractChannelBuffers, CreatedBuffersTakeTheInputsTypeSizeAndMemoryInLayoutOne)
{
    for (const hd::MemoryType memory : {hd::CudaOptimized, hd::CudaManaged}) {
        SCOPED_TRACE(memory);
        const auto cube = make_buffer<float>(columns, rows, channels, cube_values<float>(15, channels),
                                             gpu_args(std::nullopt, memory));
        // Built on the cube's memory but labelled ChannelRowColumn, so the RowColumnChannel layout
        // expected of the results cannot have been taken over from this input.
        const auto reordered = hd::GenericData<float>::create(rows, columns, channels, cube->memory(), false,
                                                              hd::ChannelRowColumn);
        const auto several = extractChannels(reordered->freeze(), {1, 2});
        // Band 3 at pixel 1 holds 30 + 1 + 1 = 32, the value checked at the end of the loop.
        const auto single = extractChannel(reordered->freeze(), 3, true);
        // The list form and the single-band form have to agree on everything except the channel
        // count, which is checked separately below.
        for (const auto& made : {several, single}) {
            ASSERT_NE(std::dynamic_pointer_cast<hd::GenericData<float>>(made), nullptr);
            EXPECT_EQ(made->getColumns(), columns);
            EXPECT_EQ(made->getRows(), rows);
            EXPECT_EQ(made->getMemoryType(), memory);
            EXPECT_EQ(made->getMemoryLayout(), hd::RowColumnChannel);
        }
        EXPECT_EQ(several->getChannels(), 2U);
        EXPECT_EQ(single->getChannels(), 1U);
        // The input is read channel-interleaved whatever its layout says.
        EXPECT_EQ(values_of(*std::dynamic_pointer_cast<hd::GenericData<float>>(single))[1], 32.0f);
    }
}

TEST_F(ExtractChannelBuffers, SingleBandSetsThePersistenceFlag)
{
    // Frozen because the single-band form refuses a mutable input.
    const auto cube = make_buffer<unsigned char>(2, 2, 3, cube_values<unsigned char>(4, 3))->freeze();
    EXPECT_EQ(extractChannel(cube, 0, true)->getDataPersistancy(), hd::Permanent);
    EXPECT_EQ(extractChannel(cube, 0, false)->getDataPersistancy(), hd::Derived);
}

// An empty band list and an empty image are both valid calls: they return without an exception and
// without queuing a kernel.
TEST_F(ExtractChannelBuffers, NoBandOrNoPixelQueuesNoWork)
{
    const cudaStream_t stream = new_stream();
    const auto cube = make_buffer<double>(2, 2, 3, cube_values<double>(4, 3), gpu_args(stream));
    const auto empty_cube = make_buffer<double>(0, 2, 3, {}, gpu_args(stream));
    const auto no_channels = make_buffer<double>(2, 2, 0, {}, gpu_args(stream));
    const auto no_pixels = make_buffer<double>(0, 2, 1, {}, gpu_args(stream));
    // Fetches the device pointer before the log is sampled, so whatever this queues belongs to the
    // earlier state.
    cube->get_const_device_anonymous();
    // Compares the kinds in order and not just their number, so a failure shows which operation
    // was added.
    const auto kinds_queued = [&] {
        std::vector<operation_kind> kinds;
        for (const auto& o : halvex_cuda::stream_operations(stream)) {
            kinds.push_back(o.kind);
        }
        return kinds;
    };
    const auto before = kinds_queued();
    // The output has 0 channels to match the empty list; any other count would be refused before
    // the empty case is reached.
    extractChannels(cube, no_channels, {});
    // Band 2 is valid for 3 channels, so only the missing pixels make this call empty.
    extractChannels(empty_cube, no_pixels, {2});
    EXPECT_EQ(kinds_queued(), before);
    const auto made = extractChannels(cube->freeze(), {});
    EXPECT_EQ(made->getChannels(), 0U);
    // The new buffer has its own stream, which the comparison above does not cover, so its log is
    // checked separately. The allocation count also shows that no device array was made for the
    // empty list.
    EXPECT_EQ(halvex_cuda::count_operations(made->get_cuda_stream(), operation_kind::kernel), 0U);
    EXPECT_EQ(halvex_cuda::count_operations(made->get_cuda_stream(), operation_kind::allocation), 0U);
    // A launch with no threads could leave an error behind without throwing, and cudaGetLastError
    // would report it here.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::extract_channel_test
