// The shared pieces of the GPU operations: the type dispatch, the size limit and the stream-ordered temporaries.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "element_count.hpp"
#include "element_dispatch.hpp"
#include "gpu_buffers.hpp"
#include "stream_temporary.hpp"

namespace halvex::cuda::computation::testing::frame_test {
namespace {
namespace data = halvex::data;  // not halvex::cuda::data, which another source of the batch may open
// The same text goes into the helpers under test and into expect_refusal, which ties each refusal
// to the message its caller chose.
constexpr const char* refusal = "refused";

TEST(ElementDispatch, ReachesTheMutableClassOnlyOrTheViewWhereViewsAreAdmitted)
{
    // Default arguments instead of gpu_args(): this is a plain TEST without the GpuTest skip, and
    // it looks at types alone, never at a device pointer.
    const auto item = make_buffer<unsigned short>(2, 1, 1, {3, 4}, data::MemoryFactory::FactoryArgs{});
    const std::shared_ptr<data::IGenericData> view = item->freeze();
    // Reports which class the dispatch picked through the size of its element type, so a wrong
    // branch shows in the returned number.
    const auto element_size = [](auto typed) { return sizeof(detail::element_of<decltype(typed)>); };

    EXPECT_EQ(detail::dispatch_mutable(item, refusal, element_size), sizeof(unsigned short));
    // The view holds the same unsigned short elements as the item, so what is refused here is its
    // being read-only, not its element type.
    test::expect_refusal<common::exception_cast_error_dynamic>(
        [&] { detail::dispatch_mutable(view, refusal, element_size); }, refusal);
    EXPECT_EQ(detail::dispatch_readable(view, refusal, element_size), sizeof(unsigned short));
    // An empty pointer ends in the same cast error as an unsupported type, so callers need no null
    // check of their own before dispatching.
    test::expect_refusal<common::exception_cast_error_dynamic>(
        [&] { detail::dispatch_readable(nullptr, refusal, element_size); }, refusal);
    // An explicit type list replaces the default one: the item accepted above is refused here
    // because unsigned short is not among unsigned char and float.
    test::expect_refusal<common::exception_cast_error_dynamic>(
        [&] { detail::dispatch_mutable<detail::element_types<unsigned char, float>>(item, refusal, element_size); },
        refusal);
}

struct count_case {
    const char* name;
    // The test reads indices 0 to 2 without a check, so a row must give three extents.
    std::vector<std::uint64_t> extents;
    // Exclusive: a count equal to the limit is already refused. A value above the launch limit
    // does not raise that limit.
    std::uint64_t limit;
    std::optional<std::uint32_t> expected;  // empty: refused
};

class ElementCount : public ::testing::TestWithParam<count_case> {};

TEST_P(ElementCount, RefusesCountsThatThirtyTwoBitGridsCannotHold)
{
    const count_case& row = GetParam();
    const auto& e = row.extents;
    // Kept as a callable so that one expression serves both outcomes: called directly for a count,
    // or handed to expect_refusal, which has to make the call itself to see the exception.
    const auto count = [&] { return detail::checked_element_count({e[0], e[1], e[2]}, refusal, row.limit); };
    if (row.expected) {
        EXPECT_EQ(count(), *row.expected);
    } else {
        test::expect_refusal<common::exception_invalid_argument>(count, refusal);
    }
}

constexpr std::uint64_t two_to_32 = std::uint64_t{1} << 32;
// Stands for no cap narrower than the launch limit; counts that a launch cannot hold are still
// refused.
constexpr std::uint64_t no_limit = detail::launch_element_limit;

// The accepted maximum is 2^32 - 256 = 4294967040. One more element, rounded up to a multiple of
// 256, gives 2^32, which no longer fits 32 bits. 65536 x 65536 is 2^32 and would wrap to 0, and
// the cube of 2^32 - 1 overflows even 64 bits, so a check on the finished product would not do. A
// zero extent gives 0, but only while the other extents fit 32 bits themselves.
INSTANTIATE_TEST_SUITE_P(
    Counts, ElementCount,
    ::testing::Values(
        count_case{"cube", {410, 410, 101}, no_limit, 16978100u},
        count_case{"largest", {two_to_32 - 256, 1, 1}, no_limit, 4294967040u},
        count_case{"first_that_wraps_the_blocks", {two_to_32 - 255, 1, 1}, no_limit, std::nullopt},
        count_case{"product_of_2_to_32", {65536, 65536, 1}, no_limit, std::nullopt},
        count_case{"products_beyond_64_bits", {two_to_32 - 1, two_to_32 - 1, two_to_32 - 1}, no_limit, std::nullopt},
        count_case{"empty_with_large_extent", {0, two_to_32 - 1, 7}, no_limit, 0u},
        count_case{"empty_with_extent_of_2_to_32", {0, two_to_32, 1}, no_limit, std::nullopt},
        count_case{"below_a_lower_limit", {1431655765, 1, 1}, 1431655766, 1431655765u},
        count_case{"at_a_lower_limit", {1431655766, 1, 1}, 1431655766, std::nullopt},
        count_case{"higher_limit_capped", {two_to_32 - 255, 1, 1}, two_to_32 * 4, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

class StreamTemporary : public GpuTest {
protected:
    /// Kinds of the operations queued on `stream` from position `from` of its log on.
    static std::vector<halvex_cuda::operation_kind> kinds(cudaStream_t stream, std::size_t from)
    {
        std::vector<halvex_cuda::operation_kind> result;
        const auto log = halvex_cuda::stream_operations(stream);
        for (std::size_t i = from; i < log.size(); ++i) {
            result.push_back(log[i].kind);
        }
        return result;
    }
};

TEST_F(StreamTemporary, LivesAsWorkOfItsStreamAfterTheHostLetsGo)
{
    // With eager streams the copy below would be over before the temporary dies, and a free that
    // came too early would go unnoticed.
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    const cudaStream_t stream = new_stream();
    const auto target = detail::stream_bound_buffer<unsigned int>(1, 3, 1, stream);
    auto* out = static_cast<unsigned int*>(target->memory()->get_mutable_device());
    // Taken after the target's device pointer was requested, so whatever the target queued for
    // itself stays out of the comparison.
    const std::size_t before = halvex_cuda::stream_operations(stream).size();
    {
        auto values = std::make_unique<std::vector<unsigned int>>(std::vector<unsigned int>{7, 8, 9});
        detail::stream_temporary<unsigned int> temporary(*values, stream, "frame_test");
        values.reset();  // the upload was queued; the host copy may go
        ASSERT_EQ(cudaMemcpyAsync(out, temporary.get(), 3 * sizeof(unsigned int), cudaMemcpyDeviceToDevice, stream),
                  cudaSuccess);
    }
    using halvex_cuda::operation_kind;
    // In order: the temporary's allocation, its upload, the test's own copy, and the free queued
    // by the destructor. A free ahead of the second copy would let that copy read released memory.
    EXPECT_EQ(kinds(stream, before), (std::vector<operation_kind>{operation_kind::allocation, operation_kind::copy,
                                                                  operation_kind::copy, operation_kind::free}));
    EXPECT_EQ(target->get_cuda_stream(), stream);
    // Reading the values makes the deferred work run, long after both the host vector and the
    // temporary are gone.
    EXPECT_EQ(values_of(*target), (std::vector<unsigned int>{7, 8, 9}));
}

TEST_F(StreamTemporary, IsFreedWhenTheOperationThrows)
{
    const cudaStream_t stream = new_stream();
    try {
        // This constructor takes an element count instead of values. Unwinding from the throw must
        // run the destructor, and the fresh stream makes the expected number of frees exactly one.
        detail::stream_temporary<float> temporary(16, stream, "frame_test");
        throw common::exception_invalid_argument(std::string("refused after the allocation"), 1);
    } catch (const common::exception_invalid_argument&) {
    }
    EXPECT_EQ(halvex_cuda::count_operations(stream, halvex_cuda::operation_kind::free), 1U);
}

TEST_F(StreamTemporary, AllocationFailureThrowsTheRuntimeError)
{
    const cudaStream_t stream = new_stream();
    // Set after the stream exists, so that the failure falls on the temporary's allocation.
    halvex_cuda::fail_device_allocations(1);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW((detail::stream_temporary<float>(16, stream, "frame_test")), common::exception_cuda_general_failure);
    // The label passed to the constructor has to appear in the error output, as it tells which
    // operation ran out of memory.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("frame_test"), std::string::npos);
    // A constructor that throws gets no destructor call, and there is no block to give back.
    EXPECT_EQ(halvex_cuda::count_operations(stream, halvex_cuda::operation_kind::free), 0U);
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::frame_test
