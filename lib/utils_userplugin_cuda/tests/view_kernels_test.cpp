// The grey and the fast colour launchers: window means in display units, brightness normalisation, the byte
// conversion, refusals and the work they queue on the result's stream.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/userplugin/fast_rgb_kernel.hpp>
#include <halvex/cuda/userplugin/mono_kernel.hpp>

#include "gpu_buffers.hpp"

namespace {
using halvex::cuda::computation::testing::gpu_args;
using halvex::cuda::computation::testing::GpuTest;
using halvex::cuda::computation::testing::make_buffer;
using halvex::cuda::computation::testing::new_stream;
using halvex::cuda::computation::testing::peek_device;
using halvex::cuda::computation::testing::queued_since;
using halvex::cuda::computation::testing::values_of;
using halvex::cuda::userplugin::runFastMonoKernel;
using halvex::cuda::userplugin::runFastRGBKernel;
using halvex::data::GenericData;
using halvex_cuda::operation_kind;

// Two pixels of four bands; every value of the cube averages to 6375.
const std::vector<float> cube_values = {10000, 10000, 12000, 0, 5000, 2000, 0, 12000};

// Values are interleaved by pixel: the first four are the bands of pixel 0, the last four those of
// pixel 1. Band 1 of the default cube is therefore 10000 and 2000. Other values passed in must
// also number eight.
std::shared_ptr<GenericData<float>> cube(std::optional<cudaStream_t> stream = std::nullopt,
                                         const std::vector<float>& values = cube_values)
{
    return make_buffer<float>(2, 1, 4, values, gpu_args(stream));
}

// Each row is one window, given as its first and last band, both included. The grey launcher takes
// one row; the colour launcher takes three, in the order red, green, blue.
std::shared_ptr<GenericData<unsigned int>> bands(std::uint64_t rows, const std::vector<unsigned int>& values,
                                                 std::optional<cudaStream_t> stream = std::nullopt)
{
    return make_buffer<unsigned int>(2, rows, 1, values, gpu_args(stream));
}

struct MonoCase {
    const char* name;
    std::vector<unsigned int> window;
    bool normalise;
    std::vector<float> expected;
};

void PrintTo(const MonoCase& c, std::ostream* os)
{
    *os << c.name;
}

// Without normalisation the window mean is multiplied by 0.0255, so 10000 shows as 255: bands 0 to
// 1 of pixel 1 average to 3500, which gives 89.25. With it, the factor is 127.5 over the mean of
// the whole cube: 127.5 / 6375 = 0.02, so 10000 gives 200. A window whose first band exceeds its
// last, or whose last is beyond band 3, gives 0 and no exception.
const MonoCase mono_cases[] = {
    {"one_band_in_reflectance_units", {1, 1}, false, {255.0f, 51.0f}},
    {"not_clamped", {2, 2}, false, {306.0f, 0.0f}},
    {"window_mean", {0, 1}, false, {255.0f, 89.25f}},
    {"normalised_by_the_whole_cube", {0, 0}, true, {200.0f, 100.0f}},
    {"inverted_window_gives_zero", {2, 1}, false, {0.0f, 0.0f}},
    {"window_past_the_bands_gives_zero", {1, 4}, false, {0.0f, 0.0f}},
};

class FastMonoValues : public GpuTest, public ::testing::WithParamInterface<MonoCase> {};

TEST_P(FastMonoValues, FloatResult)
{
    const auto result = make_buffer<float>(2, 1, 1, {});
    runFastMonoKernel(cube(), result, bands(1, GetParam().window), GetParam().normalise);
    const auto got = values_of(*result);
    // An assertion that ends the test, because the two lines after it index into the vector.
    ASSERT_EQ(got.size(), 2u);
    // Compared within a few units in the last place, as the scaling is float arithmetic and need
    // not hit the decimal value exactly.
    EXPECT_FLOAT_EQ(got[0], GetParam().expected[0]);
    EXPECT_FLOAT_EQ(got[1], GetParam().expected[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, FastMonoValues, ::testing::ValuesIn(mono_cases),
                         [](const auto& row) { return std::string(row.param.name); });

class ViewKernels : public GpuTest {
protected:
    // Runs also when an assertion has ended the test early, so a changed configuration does not
    // reach the next one.
    void TearDown() override { halvex_cuda::restore_configuration(); }
};

TEST_F(ViewKernels, MonoOfAnAllZeroCubeNormalisedIsNotANumber)
{
    const auto result = make_buffer<float>(2, 1, 1, {});
    // The mean of the cube is 0, so normalising divides zero by zero. The float result keeps that
    // NaN and is not replaced by 0, unlike the result of an invalid window.
    runFastMonoKernel(cube(std::nullopt, std::vector<float>(8, 0.0f)), result, bands(1, {0, 3}), true);
    const auto got = values_of(*result);
    EXPECT_TRUE(std::isnan(got[0]) && std::isnan(got[1]));
}

// The float result of the same window {2, 2} keeps 306, so the limit at 255 belongs to the byte
// conversion and not to the scaling.
TEST_F(ViewKernels, MonoIntoBytesClampsAndRounds)
{
    // 12000 gives 306, clamped; 2000 gives 51; 5000 gives 127.5, rounded to the even 128.
    const auto result = make_buffer<unsigned char>(2, 1, 1, {});
    runFastMonoKernel(cube(), result, bands(1, {2, 2}), false);
    EXPECT_EQ(values_of(*result), (std::vector<unsigned char>{255, 0}));
    runFastMonoKernel(cube(), result, bands(1, {0, 0}), false);
    EXPECT_EQ(values_of(*result), (std::vector<unsigned char>{255, 128}));
}

TEST_F(ViewKernels, RgbColoursClipOnTheGpu)
{
    // Red band 0, green bands 1 to 2, blue band 3: 11000 and 12000 clip to 255, 1000 x 0.0255 = 25.5 goes to 26.
    const auto result = make_buffer<unsigned char>(2, 1, 3, {});
    runFastRGBKernel(cube(), result, bands(3, {0, 0, 1, 2, 3, 3}), false);
    EXPECT_EQ(values_of(*result), (std::vector<unsigned char>{255, 255, 0, 128, 26, 255}));
    // Normalised, the factor is 0.02: red gives 200 and 100, green 11000 and 1000 give 220 and 20,
    // blue 0 and 12000 give 0 and 240. Nothing reaches 255, so this call shows the scaling without
    // the clipping.
    runFastRGBKernel(cube(), result, bands(3, {0, 0, 1, 2, 3, 3}), true);
    EXPECT_EQ(values_of(*result), (std::vector<unsigned char>{200, 220, 0, 100, 20, 240}));
}

TEST_F(ViewKernels, RgbColourOfAnInvalidWindowIsZero)
{
    const auto result = make_buffer<unsigned char>(2, 1, 3, {});
    // Each colour's window is judged by itself: red {2, 1} is inverted and blue {3, 9} runs past
    // the bands, so both are 0, while green {1, 1} still gives 255 and 51.
    runFastRGBKernel(cube(), result, bands(3, {2, 1, 1, 1, 3, 9}), false);
    EXPECT_EQ(values_of(*result), (std::vector<unsigned char>{0, 255, 0, 0, 51, 0}));
}

TEST_F(ViewKernels, RefusalsQueueNothing)
{
    const cudaStream_t stream = new_stream();
    using halvex::common::exception_cast_error_dynamic;
    using halvex::common::exception_invalid_argument;
    const auto window = bands(1, {0, 0});
    const auto table = bands(3, {0, 0, 0, 0, 0, 0});
    const auto grey = make_buffer<float>(2, 1, 1, {}, gpu_args(stream));
    const auto colour = make_buffer<unsigned char>(2, 1, 3, {}, gpu_args(stream));
    const auto short_cube = make_buffer<unsigned short>(2, 1, 4, {}, gpu_args(stream));
    EXPECT_THROW(runFastMonoKernel(short_cube, grey, window, false), exception_cast_error_dynamic);
    EXPECT_THROW(runFastMonoKernel(cube(), make_buffer<double>(2, 1, 1, {}), window, false),
                 exception_cast_error_dynamic);
    EXPECT_THROW(runFastMonoKernel(cube(), make_buffer<float>(1, 1, 1, {}, gpu_args(stream)), window, false),
                 exception_invalid_argument);
    // The colour table has three rows where the grey launcher takes one; further down the colour
    // launcher gets a single row and refuses it in the same way.
    EXPECT_THROW(runFastMonoKernel(cube(), grey, table, false), exception_invalid_argument);
    EXPECT_THROW(runFastRGBKernel(short_cube, colour, table, false), exception_cast_error_dynamic);
    EXPECT_THROW(runFastRGBKernel(cube(), grey, table, false), exception_cast_error_dynamic);
    EXPECT_THROW(runFastRGBKernel(cube(), colour, nullptr, false), exception_cast_error_dynamic);
    // One column by two rows holds as many pixels as the cube's two by one, yet it is refused: the
    // sizes have to agree side by side, not just in total.
    EXPECT_THROW(runFastRGBKernel(cube(), make_buffer<unsigned char>(1, 2, 3, {}, gpu_args(stream)), table, false),
                 exception_invalid_argument);
    EXPECT_THROW(runFastRGBKernel(cube(), colour, window, false), exception_invalid_argument);
    EXPECT_EQ(halvex_cuda::count_operations(stream, operation_kind::kernel), 0u);
    // The launchers allocate a buffer for the mean on the result's stream, so a refusal has to
    // come before that too. The check also relies on `make_buffer` queueing no allocation of its
    // own for the buffers created on this stream.
    EXPECT_EQ(halvex_cuda::count_operations(stream, operation_kind::allocation), 0u);
}

/// The launch of each view kernel with its inputs on a producer stream and its result on `consumer`.
struct Launch {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing and get
    // the stream and the result as arguments.
    void (*run)(cudaStream_t producer, const std::shared_ptr<halvex::data::IGenericData>& result);
    std::uint64_t channels;
    bool bytes;
    std::vector<unsigned char> expected;  // the result's bytes once its stream has run
};

void PrintTo(const Launch& l, std::ostream* os)
{
    *os << l.name;
}

// `peek_device` gives raw bytes, so expected floats are turned into their bytes to share one
// comparison with the byte results. This makes the float rows exact to the bit, stricter than the
// comparison in `FastMonoValues`.
std::vector<unsigned char> float_bytes(const std::vector<float>& values)
{
    std::vector<unsigned char> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Cube and window are both created on the producer stream, so each launch has inputs that the
// result's stream must wait for. The expected numbers are those of the value tests above.
const Launch launches[] = {
    {"mono_float",
     [](cudaStream_t p, const auto& r) {
         runFastMonoKernel(cube(p), r, bands(1, {1, 1}, p), false);
     },
     1, false, float_bytes({255.0f, 51.0f})},
    {"mono_float_normalised",
     [](cudaStream_t p, const auto& r) {
         runFastMonoKernel(cube(p), r, bands(1, {0, 0}, p), true);
     },
     1, false, float_bytes({200.0f, 100.0f})},
    {"mono_bytes",
     [](cudaStream_t p, const auto& r) {
         runFastMonoKernel(cube(p), r, bands(1, {1, 1}, p), false);
     },
     1,
     true,
     {255, 51}},
    {"rgb",
     [](cudaStream_t p, const auto& r) {
         runFastRGBKernel(cube(p), r, bands(3, {0, 0, 1, 2, 3, 3}, p), false);
     },
     3,
     true,
     {255, 255, 0, 128, 26, 255}},
    {"rgb_normalised",
     [](cudaStream_t p, const auto& r) {
         runFastRGBKernel(cube(p), r, bands(3, {0, 0, 1, 2, 3, 3}, p), true);
     },
     3,
     true,
     {200, 220, 0, 100, 20, 240}},
};

class ViewKernelStreams : public GpuTest, public ::testing::WithParamInterface<Launch> {
protected:
    void TearDown() override { halvex_cuda::restore_configuration(); }

    /// A result whose device copy is fresh device memory: poison.
    std::shared_ptr<halvex::data::IGenericData> result_on(cudaStream_t stream) const
    {
        // Asking for the device copy here allocates it before a test launches anything. The one
        // allocation counted after a launch is then the mean buffer, not the result.
        if (GetParam().bytes) {
            auto bytes = make_buffer<unsigned char>(2, 1, GetParam().channels, {}, gpu_args(stream));
            (void)bytes->memory()->get_mutable_device();
            return bytes;
        }
        auto values = make_buffer<float>(2, 1, GetParam().channels, {}, gpu_args(stream));
        (void)values->memory()->get_mutable_device();
        return values;
    }
};

TEST_P(ViewKernelStreams, ConsumerThatDoesNotWaitReadsPoisonThenTheResult)
{
    // Deferred streams run nothing until a wait: the brightness reference copied from the launcher's stack, the
    // inputs of another stream and the result are all in stream order, or the values below would be wrong.
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    const cudaStream_t producer = new_stream();
    const cudaStream_t consumer = new_stream();
    const auto result = result_on(consumer);
    // The cube and the window are temporaries of the lambda and their handles are gone when this
    // returns, although the deferred work has not run yet. The queued work must not depend on
    // those handles.
    GetParam().run(producer, result);
    const auto before = peek_device(*result);
    // Fresh device memory is filled with 0xff, so an untouched result reads as that byte
    // throughout: eight bytes for the two floats, two or six for the byte results.
    EXPECT_EQ(before, std::vector<unsigned char>(before.size(), 0xff));
    // Only the consumer is waited for; the producer's work has to be drawn in through the ordering
    // between the streams.
    ASSERT_EQ(cudaStreamSynchronize(consumer), cudaSuccess);
    EXPECT_EQ(peek_device(*result), GetParam().expected);
}

TEST_P(ViewKernelStreams, QueuesOnTheResultStreamAndFreesTheMeanThere)
{
    const cudaStream_t producer = new_stream();
    const cudaStream_t consumer = new_stream();
    const auto result = result_on(consumer);
    // Work queued so far, such as the allocation of the result, is left out by starting the look
    // at this index.
    const std::size_t from = halvex_cuda::stream_operations(consumer).size();
    GetParam().run(producer, result);
    const auto kinds = queued_since(consumer, from);
    // Gives the index of the first operation of a kind, or the list's length if there is none. A
    // missing wait or allocation therefore fails the "less than the kernel" checks below.
    const auto at = [&](operation_kind kind) { return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin(); };
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), operation_kind::kernel), 1);
    // The mean buffer is expected in every launch, also in those that do not normalise.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), operation_kind::allocation), 1);
    EXPECT_LT(at(operation_kind::event_wait), at(operation_kind::kernel)) << "inputs come from another stream";
    EXPECT_LT(at(operation_kind::allocation), at(operation_kind::kernel));
    // Searched from the back, as only the last free must follow the kernel. The distance to `rend`
    // less one turns the reverse iterator into a forward index: in a list of six, the last entry
    // gives 6 - 0 - 1 = 5.
    const auto last_free = std::find(kinds.rbegin(), kinds.rend(), operation_kind::free);
    ASSERT_NE(last_free, kinds.rend()) << "the mean buffer is freed on the same stream";
    EXPECT_GT(kinds.rend() - last_free - 1, at(operation_kind::kernel)) << "after the kernel that reads it";
    EXPECT_EQ(halvex_cuda::count_operations(producer, operation_kind::kernel), 0u);
}

INSTANTIATE_TEST_SUITE_P(Launches, ViewKernelStreams, ::testing::ValuesIn(launches),
                         [](const auto& row) { return std::string(row.param.name); });
}  // namespace
