// In-place normalisations: the contract, the worked rows of both operations, refusals, empty and oversized buffers,
// a float buffer against the host reference, and what stays queued when the call returns.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>
#include <npp.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/normalize.hpp>
#include <halvex/cuda/data/cuda_memory_pool.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "contract/operation_contract.hpp"
#include "gpu_buffers.hpp"
#include "unreachable_memory.hpp"

namespace halvex::cuda::computation::testing::normalize_test {
namespace {
namespace hd = halvex::data;
using halvex_cuda::operation_kind;
using buffer_list = std::vector<std::shared_ptr<hd::IGenericData>>;

constexpr const char* no_stream = "MemoryHostTyped has no cuda stream to get!";
// The scaled operation gives this one message for null, a read-only view and an unsupported
// element type alike. The min-max operation has its own message for each type it refuses.
constexpr const char* type_refusal = "Invalid data type in normalize kernel!";
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The only role of both contracts. The lambda passes `args` on, so the contract decides on memory
// and stream, while shape and content stay fixed at 4 x 3 single bytes from 10 to 120.
buffer_role normalized_data()
{
    return {"data", true, type_refusal, no_stream, [](const hd::MemoryFactory::FactoryArgs& args) {
                return std::shared_ptr<hd::IGenericData>(
                    make_buffer<unsigned char>(4, 3, 1, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, args));
            }};
}

operation_contract scaled_contract()
{
    buffer_role data = normalized_data();
    // Null and a read-only view both end in the type message, while short elements are accepted
    // because the scaled operation handles them; the i16 rows further down check the values.
    data.departures = {{"null", refused_as<common::exception_cast_error>(type_refusal)},
                       {"read_only_view", refused_as<common::exception_cast_error>(type_refusal)},
                       {"short_elements", {departure::outcome::accepted, {}}}};
    operation_contract contract;
    contract.name = "normalizeInPlaceScaled";
    contract.roles = {data};
    // A mean of -1 makes the call compute the mean itself, which is what needs the pool record
    // counted below. The twelve values average 65, so the largest becomes 120 * 127.5 / 65, about
    // 235, and nothing is clipped.
    contract.call = [](const buffer_list& buffers) { normalizeInPlaceScaled(buffers[0], 127.5f, -1.0f, 255.0f); };
    contract.pool_records = 1;  // the scratch of the mean, bound to the data's stream
    contract.host_route_refusal = no_stream;
    return contract;
}

operation_contract min_max_contract()
{
    buffer_role data = normalized_data();
    // Here the same three departures are ignored rather than refused, so the two operations differ
    // on null. A change that makes this one throw has to change these entries as well.
    data.departures = {{"null", {departure::outcome::ignored, {}}},
                       {"read_only_view", {departure::outcome::ignored, {}}},
                       {"short_elements", {departure::outcome::ignored, {}}}};
    operation_contract contract;
    contract.name = "normalizeMinMaxInPlace";
    contract.roles = {data};
    contract.call = [](const buffer_list& buffers) { normalizeMinMaxInPlace(buffers[0], 0.0, 255.0); };
    contract.pool_records = 2;  // the scratch and the result pair, bound to the data's stream
    contract.host_route_refusal = no_stream;
    return contract;
}

INSTANTIATE_TEST_SUITE_P(Normalize, OperationContract, ::testing::Values(scaled_contract(), min_max_contract()),
                         contract_name);

/// The element types of the normalisations.
enum class normalized_kind {
    u8,
    u16,
    f32,
    // Used by the scaled rows only; the min-max contract lists short elements as ignored.
    i16
};

// Turns a runtime kind into a compile-time type by handing `f` a null pointer of that type. The
// pointer is only a tag and must not be dereferenced. `f` has to return the same type for each
// kind, since `decltype(auto)` allows a single return type.
template <typename F>
decltype(auto) with_normalized_type(normalized_kind kind, F&& f)
{
    switch (kind) {
    case normalized_kind::u8: return f(static_cast<unsigned char*>(nullptr));
    case normalized_kind::u16: return f(static_cast<unsigned short*>(nullptr));
    case normalized_kind::f32: return f(static_cast<float*>(nullptr));
    // Leaves the switch for the return below it, so the function ends in a return whatever value
    // `kind` holds.
    case normalized_kind::i16: break;
    }
    return f(static_cast<short*>(nullptr));
}

/// Runs `normalize` on a one-channel GPU buffer of `values` and returns the elements afterwards as doubles.
template <typename F>
std::vector<double> normalized(normalized_kind kind, const std::vector<double>& values, F&& normalize)
{
    return with_normalized_type(kind, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        std::vector<T> typed;
        for (const double v : values) {
            // The cast is defined only for values that T can hold, so a row must keep its inputs
            // within the range of its kind, as 60000 does for u16.
            typed.push_back(static_cast<T>(v));
        }
        const auto buffer = make_buffer<T>(values.size(), 1, 1, typed);
        // The operation works in place, so the buffer passed in is also the one read back.
        normalize(buffer);
        std::vector<double> result;
        for (const T v : values_of(*buffer)) {
            // A double holds the values of all four types exactly, so the comparison with the
            // expected list needs no tolerance.
            result.push_back(static_cast<double>(v));
        }
        return result;
    });
}

// Compares exactly, with NaN as a special case: NaN is unequal to itself, so EXPECT_EQ would fail
// even where NaN is the wanted result.
void expect_elements(const std::vector<double>& got, const std::vector<double>& want)
{
    // A fatal assertion leaves this function at once, which keeps the loop from indexing past the
    // shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << "element " << i << ": " << got[i];
        } else {
            EXPECT_EQ(got[i], want[i]) << "element " << i;
        }
    }
}

struct scaled_row {
    const char* name;
    normalized_kind kind;
    std::vector<double> values;
    float target;
    // -1 asks the call to compute the mean from the buffer. Zero, negative zero and NaN are used
    // as given.
    float mean;
    // Upper clip only; there is no lower one, so -300 scaled by 2 stays -600. NaN switches the
    // clip off.
    float max;
    std::vector<double> expected;
};

class NormalizeScaled : public GpuTest, public ::testing::WithParamInterface<scaled_row> {};

TEST_P(NormalizeScaled, ScalesByTargetOverMeanAndClipsAtMax)
{
    const scaled_row& row = GetParam();
    expect_elements(
        normalized(row.kind, row.values,
                   [&](const auto& buffer) { normalizeInPlaceScaled(buffer, row.target, row.mean, row.max); }),
        row.expected);
}

using enum normalized_kind;

// A mean of zero makes the scale 127.5 / 0, which is infinity: 5 becomes infinity and is clipped
// to 255, while 0 * infinity is NaN, kept by a float buffer and stored as 0 in u8. Negative zero
// gives -infinity, which lies below the maximum and stays. Without a clip, 60000 * 2 = 120000
// keeps its low 16 bits in u16: 120000 - 65536 = 54464. The computed mean of -100 and 300 is 100,
// so a target of 10 scales by 0.1.
INSTANTIATE_TEST_SUITE_P(
    Rows, NormalizeScaled,
    ::testing::Values(
        // The mean of the eight values is 100: 127.5 / 100 per unit, truncated, clipped at 255.
        scaled_row{"u8_computed_mean",
                   u8,
                   {1, 100, 200, 250, 0, 49, 100, 100},
                   127.5f,
                   -1.0f,
                   255.0f,
                   {1, 127, 255, 255, 0, 62, 127, 127}},
        scaled_row{"u8_given_mean_of_zero", u8, {0, 5}, 127.5f, 0.0f, 255.0f, {0, 255}},
        scaled_row{"f32_given_mean_of_zero", f32, {0, 5}, 127.5f, 0.0f, 255.0f, {nan, 255}},
        scaled_row{"f32_negative_zero_mean_is_used_as_given", f32, {0, 5}, 127.5f, -0.0f, 255.0f, {nan, -inf}},
        scaled_row{"u16_nan_mean", u16, {3, 7}, 127.5f, static_cast<float>(nan), 255.0f, {0, 0}},
        scaled_row{"f32_nan_mean", f32, {3, 7}, 127.5f, static_cast<float>(nan), 255.0f, {nan, nan}},
        scaled_row{"f32_zeros_with_computed_mean", f32, {0, 0, 0}, 127.5f, -1.0f, 255.0f, {nan, nan, nan}},
        scaled_row{"u16_nan_max_clips_nothing_and_keeps_low_bits",
                   u16,
                   {100, 60000},
                   2.0f,
                   1.0f,
                   static_cast<float>(nan),
                   {200, 54464}},
        scaled_row{"f32_nan_max_clips_nothing", f32, {100, 1e6}, 2.0f, 1.0f, static_cast<float>(nan), {200, 2e6}},
        scaled_row{"i16_negatives_stay_negative", i16, {-300, 100}, 2.0f, 1.0f, 255.0f, {-600, 200}},
        scaled_row{"i16_computed_mean", i16, {-100, 300}, 10.0f, -1.0f, 255.0f, {-10, 30}}),
    [](const auto& row) { return std::string(row.param.name); });

struct min_max_row {
    const char* name;
    normalized_kind kind;
    std::vector<double> values;
    // Only narrows the output width; it is not added back, so the minimum still lands at 0.
    double lower;
    // Clamped before the width is taken: to 255 for u8, and to 65535 for u16 and f32.
    double upper;
    std::vector<double> expected;
};

class NormalizeMinMax : public GpuTest, public ::testing::WithParamInterface<min_max_row> {};

// The expected values follow (x - min) * (clamped upper - lower) / (max - min), truncated for
// integers. With 10, 11, 100, 200 and the range 0 to 255 the factor is 255 / 190, about 1.342, so
// 11 gives 1 and 100 gives 120. A lower of 55 leaves a width of 200, and 100 then gives 94.
TEST_P(NormalizeMinMax, MapsMinimumToZeroAndMaximumToClampedUpperMinusLower)
{
    const min_max_row& row = GetParam();
    expect_elements(normalized(row.kind, row.values,
                               [&](const auto& buffer) { normalizeMinMaxInPlace(buffer, row.lower, row.upper); }),
                    row.expected);
}

// A constant buffer has max - min = 0, so the mapping is undefined: float shows NaN and u8 stores
// 0. A NaN upper, an upper of zero or a lower above the upper gives zeros in u8. The clamp to
// 65535 makes 70000 over the values 0 to 5 a step of 13107.
INSTANTIATE_TEST_SUITE_P(
    Rows, NormalizeMinMax,
    ::testing::Values(min_max_row{"u8_full_range", u8, {10, 11, 100, 200}, 0, 255, {0, 1, 120, 255}},
                      min_max_row{"u8_lower_narrows_the_width", u8, {10, 11, 100, 200}, 55, 255, {0, 1, 94, 200}},
                      min_max_row{"u8_upper_above_255", u8, {10, 11, 100, 200}, 0, 1000, {0, 1, 120, 255}},
                      min_max_row{"u16_upper_above_65535", u16, {0, 1, 5}, 0, 70000, {0, 13107, 65535}},
                      min_max_row{"f32_upper_above_65535", f32, {0, 1, 5}, 0, 70000, {0, 13107, 65535}},
                      min_max_row{"u8_upper_of_zero", u8, {10, 100, 200}, 0, 0, {0, 0, 0}},
                      min_max_row{"u8_nan_upper", u8, {10, 100, 200}, 0, nan, {0, 0, 0}},
                      min_max_row{"u8_lower_above_upper", u8, {10, 100, 200}, 300, 255, {0, 0, 0}},
                      min_max_row{"u8_constant", u8, {7, 7, 7}, 0, 255, {0, 0, 0}},
                      min_max_row{"f32_constant", f32, {7, 7, 7}, 0, 255, {nan, nan, nan}}),
    [](const auto& row) { return std::string(row.param.name); });

class NormalizeBuffers : public GpuTest {};

// Two pixels of three channels are six elements. A loop over pixels alone would leave 30 to 60
// unchanged, and a second pass over an element would turn 10 into 40 instead of 20.
TEST_F(NormalizeBuffers, ScalesEveryElementOfSeveralChannelsOnce)
{
    const auto buffer = make_buffer<unsigned short>(2, 1, 3, {10, 20, 30, 40, 50, 60});
    normalizeInPlaceScaled(buffer, 2.0f, 1.0f, 1000.0f);
    EXPECT_EQ(values_of(*buffer), (std::vector<unsigned short>{20, 40, 60, 80, 100, 120}));
}

TEST_F(NormalizeBuffers, FloatDataWithComputedMeanMatchesTheHostWithinOneUlp)
{
    std::vector<float> values(17 * 9);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // 1013 is prime and larger than the 153 elements, so the values are all different; the
        // added 0.01 keeps the first one above zero.
        values[i] = 0.37f * static_cast<float>((i * 7919) % 1013) + 0.01f;
    }
    const auto buffer = make_buffer<float>(17, 9, 1, values);
    normalizeInPlaceScaled(buffer, 127.5f, -1.0f, 255.0f);
    // The start value 0.0 makes the sum run in double. With 0.0f it would be rounded to float at
    // each step and the reference would drift.
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    const auto got = values_of(*buffer);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The scale and product are formed in double and rounded to float once, before the clip.
        const float r = static_cast<float>(127.5 / mean * static_cast<double>(values[i]));
        const float want = r < 255.0f ? r : 255.0f;
        EXPECT_LE(std::fabs(got[i] - want), std::nextafter(want, inf) - want) << i;
    }
}

// The scaled operation refuses both types with one cast error, the min-max operation with a
// not-implemented error naming the type. Unchanged content and no kernel on either stream show
// that the refusal comes before any launch.
TEST_F(NormalizeBuffers, UnsupportedTypesAreRefusedAndLeftAlone)
{
    const auto u32 = make_buffer<unsigned int>(2, 1, 1, {5, 9});
    const auto f64 = make_buffer<double>(2, 1, 1, {5, 9});
    test::expect_refusal<common::exception_cast_error>([&] { normalizeInPlaceScaled(u32, 1.0f, -1.0f, 9.0f); },
                                                       type_refusal);
    test::expect_refusal<common::exception_cast_error>([&] { normalizeInPlaceScaled(f64, 1.0f, -1.0f, 9.0f); },
                                                       type_refusal);
    test::expect_refusal<common::exception_not_implemented>(
        [&] { normalizeMinMaxInPlace(u32, 0.0, 255.0); },
        "CUDA image normalization not implemented for 32 bit unsigned!");
    test::expect_refusal<common::exception_not_implemented>(
        [&] { normalizeMinMaxInPlace(f64, 0.0, 255.0); },
        "CUDA image normalization not implemented for double precision floating point!");
    EXPECT_EQ(values_of(*u32), (std::vector<unsigned int>{5, 9}));
    EXPECT_EQ(values_of(*f64), (std::vector<double>{5, 9}));
    EXPECT_EQ(halvex_cuda::count_operations(u32->get_cuda_stream(), operation_kind::kernel), 0U);
    EXPECT_EQ(halvex_cuda::count_operations(f64->get_cuda_stream(), operation_kind::kernel), 0U);
}

// Zero columns by three rows hold no elements. The scaled call is made with a computed mean, which
// would otherwise need scratch, and with a given one, which would otherwise need just a kernel.
TEST_F(NormalizeBuffers, BufferWithoutElementsIsLeftAloneWithoutAllocating)
{
    const cudaStream_t stream = new_stream();
    const auto empty = make_buffer<float>(0, 3, 1, {}, gpu_args(stream));
    // Taken after the buffer was made, so that whatever its creation queued or allocated is not
    // charged to the calls.
    const std::size_t queued = halvex_cuda::stream_operations(stream).size();
    const auto held = cuda::data::CudaMemoryPool::getInstance().statistics().held_bytes;
    normalizeInPlaceScaled(empty, 127.5f, -1.0f, 255.0f);
    normalizeInPlaceScaled(empty, 127.5f, 3.0f, 255.0f);
    normalizeMinMaxInPlace(empty, 0.0, 255.0);
    EXPECT_EQ(halvex_cuda::stream_operations(stream).size(), queued);
    EXPECT_EQ(cuda::data::CudaMemoryPool::getInstance().statistics().held_bytes, held);
}

struct size_row {
    const char* name;
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t channels;
    // True if the size itself is refused; false if the call gets past the size check and fails at
    // the unreachable memory instead.
    bool refused;
};

class NormalizeSizes : public GpuTest, public ::testing::WithParamInterface<size_row> {};

// The two outcomes carry different messages, so they tell how far a call got. The size message
// means that the check came first; the message of the unreachable memory means that the size was
// accepted.
TEST_P(NormalizeSizes, RefusesWhatThirtyTwoBitCountsAndNppSizesCannotHoldBeforeAnyDevicePointer)
{
    const size_row& row = GetParam();
    const cudaStream_t stream = new_stream();
    const auto data = unreachable<float>(row.columns, row.rows, row.channels, stream);
    // Both calls are wrapped in std::function because the elements of a braced list need one
    // common type, and two lambdas never share one.
    for (const auto& call : {std::function<void()>([&] { normalizeInPlaceScaled(data, 1.0f, -1.0f, 9.0f); }),
                             std::function<void()>([&] { normalizeMinMaxInPlace(data, 0.0, 9.0); })}) {
        if (row.refused) {
            test::expect_refusal<common::exception_invalid_argument>(
                call, "CUDA image normalization cannot process data - Buffer too large!");
            EXPECT_EQ(halvex_cuda::stream_operations(stream).size(), 0U);
        } else {
            test::expect_refusal<common::exception_not_implemented>(call, unreachable_memory::message);
        }
    }
}

// A row of 2^29 - 1 floats takes 2^31 - 4 bytes, which still fits a signed 32-bit step; one more
// float makes 2^31 and does not. 2^31 rows exceed the same limit. 65536 x 65536 passes on each
// side alone, but the product 2^32 wraps to 0 in a 32-bit count.
INSTANTIATE_TEST_SUITE_P(Limits, NormalizeSizes,
                         ::testing::Values(size_row{"largest_row", (std::uint64_t{1} << 29) - 1, 1, 1, false},
                                           size_row{"row_step_beyond_int", std::uint64_t{1} << 29, 1, 1, true},
                                           size_row{"rows_beyond_int", 1, std::uint64_t{1} << 31, 1, true},
                                           size_row{"count_of_2_to_32", 65536, 65536, 1, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// In deferred mode queued work stays pending until something waits for it, so a test can look at
// the state between the return of a call and its execution.
class NormalizeDeferred : public GpuTest {
protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    }
};

// If the scratch went back to the pool too early, the neighbour would share its block: the fill
// would land first and the queued mean would then overwrite part of it.
TEST_F(NormalizeDeferred, ScratchOfTheMeanIsNotHandedOutBeforeTheQueuedMeanHasRun)
{
    const std::vector<unsigned short> values{100, 200, 300, 400, 500, 600};
    const auto data = make_buffer<unsigned short>(3, 2, 1, values);
    // Brings the device copy up to date beforehand, so that the call under test has no upload to
    // do.
    data->get_const_device_anonymous();
    normalizeInPlaceScaled(data, 700.0f, -1.0f, 65535.0f);  // the mean is 350

    // A buffer of the scratch's size made on another stream right after the call gets the scratch's block from the
    // pool, and writes it at once.
    std::size_t scratch_bytes = 0;
    // NPP reports the scratch size for a 3 x 2 region. The neighbour has to ask for this size to
    // be a candidate for the same block.
    ASSERT_EQ(nppiMeanGetBufferHostSize_16u_C1R_Ctx(NppiSize{3, 2}, &scratch_bytes, NppStreamContext{}), NPP_SUCCESS);
    const cudaStream_t other = new_stream();
    const auto neighbour = make_buffer<unsigned char>(scratch_bytes, 1, 1, {}, gpu_args(other));
    ASSERT_EQ(cudaMemsetAsync(neighbour->memory()->get_mutable_device(), 0xab, scratch_bytes, other), cudaSuccess);
    // The order of the two waits matters. The fill must finish before the data's stream runs its
    // mean; the other way round, the fill would cover up a stray write.
    ASSERT_EQ(cudaStreamSynchronize(other), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(data->get_cuda_stream()), cudaSuccess);

    EXPECT_EQ(peek_device(*neighbour), std::vector<unsigned char>(scratch_bytes, 0xab))
        << "the queued mean wrote into a block already handed on";
    // 700 / 350 doubles each value, so this also shows that the mean itself came out right.
    EXPECT_EQ(values_of(*data), (std::vector<unsigned short>{200, 400, 600, 800, 1000, 1200}));
}

TEST_F(NormalizeDeferred, MinMaxReturnsWithItsKernelQueued)
{
    const auto data = make_buffer<unsigned char>(4, 1, 1, {10, 11, 100, 200});
    data->get_const_device_anonymous();
    normalizeMinMaxInPlace(data, 0.0, 255.0);
    // The old content is still on the device, so the call returned without waiting for its own
    // kernel.
    EXPECT_EQ(peek_device(*data), (std::vector<unsigned char>{10, 11, 100, 200})) << "queued, not run";
    const auto log = halvex_cuda::stream_operations(data->get_cuda_stream());
    // Calling `back()` on an empty log would be undefined, hence a fatal check.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, operation_kind::kernel);
    // Reading the values lets the queued kernel finish; the result is that of the u8_full_range
    // row.
    EXPECT_EQ(values_of(*data), (std::vector<unsigned char>{0, 1, 120, 255}));
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::normalize_test
