// The order of the refusals of the whole-buffer reductions (sum, mean, median, count): the first failing check wins,
// no kernel is queued and the output keeps its content.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/accumulate.hpp>
#include <halvex/cuda/computation/count.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "classification_support.hpp"

namespace halvex::cuda::computation::testing::reduction_refusal_test {
namespace {
namespace data = halvex::data;  // not halvex::cuda::data, which another source of the batch may open
using halvex_cuda::operation_kind;
using buffer_maker = std::function<std::shared_ptr<data::IGenericData>(cudaStream_t)>;
using reduction = std::function<void(std::shared_ptr<data::IGenericData>, std::shared_ptr<data::IGenericData>)>;

// Each kind fixes two expectations of the test body: the exception type its switch looks for and,
// through waits, how many operations the refused call may leave on the output's stream.
enum class refusal {
    cast,      ///< exception_cast_error_dynamic; nothing queued
    argument,  ///< exception_invalid_argument; nothing queued
    type,      ///< exception_enum_not_handled; only the wait for the input's stream queued
};

/// Buffers of a refusal row; `nullptr` makers stand for a valid float buffer (input 3 x 2, output 1 x 1).
struct refusal_case {
    const char* name;
    reduction call;
    // The makers take the stream as an argument and run inside the test body, so no buffer is made
    // while the rows are being registered.
    buffer_maker in;
    buffer_maker out;
    refusal kind;
    const char* message;
};

std::shared_ptr<data::IGenericData> floats(std::uint64_t columns, std::uint64_t rows, cudaStream_t stream)
{
    return filled_buffer<float>(columns, rows, 1, 5.0f, gpu_args(stream));
}

std::shared_ptr<data::IGenericData> shorts(cudaStream_t stream)
{
    return data::GenericData<short>::create(1, 1, 1, gpu_args(stream));
}

std::shared_ptr<data::IGenericData> two_elements(cudaStream_t stream)
{
    return floats(1, 2, stream);
}

// Zero columns make totalBytes() 0, so the test body compares this output as an empty vector
// instead of peeking at its bytes.
std::shared_ptr<data::IGenericData> no_elements(cudaStream_t stream)
{
    return floats(0, 1, stream);
}

// Takes a plain int so that rows can ask for values such as 3 and -1, which are expected to be
// refused as unknown types. The lambda copies type because it runs after this function has
// returned.
reduction accumulate(int type)
{
    return [type](auto in, auto out) { compute_accumulate(in, out, static_cast<AccumulateType>(type)); };
}

reduction count()
{
    return [](auto in, auto out) { apply_count(in, out, 5.0f); };
}

class ReductionRefusals : public GpuTest, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(ReductionRefusals, FirstFailingCheckWinsAndNoKernelIsQueued)
{
    const refusal_case& row = GetParam();
    const cudaStream_t out_stream = new_stream();
    // Input and output get separate streams, so a reduction that gets past the size check has to
    // wait for the input's stream, and that wait shows up on out_stream as an event_wait.
    const auto in = row.in ? row.in(new_stream()) : floats(3, 2, new_stream());
    const auto out = row.out ? row.out(out_stream) : floats(1, 1, out_stream);
    const auto content = [&] { return out->totalBytes() > 0 ? peek_device(*out) : std::vector<unsigned char>{}; };
    const std::vector<unsigned char> before = content();
    // Taken after both buffers are made and the output is read, so whatever that work queued is
    // part of the baseline and not blamed on the refused call.
    const std::size_t queued = halvex_cuda::stream_operations(out_stream).size();
    const auto call = [&] { row.call(in, out); };
    switch (row.kind) {
    case refusal::cast: test::expect_refusal<common::exception_cast_error_dynamic>(call, row.message); break;
    case refusal::argument: test::expect_refusal<common::exception_invalid_argument>(call, row.message); break;
    case refusal::type: test::expect_refusal<common::exception_enum_not_handled>(call, row.message); break;
    }
    // An unknown type is found only after the wait is queued; the cast and argument checks come
    // earlier and leave the stream as it was.
    const std::size_t waits = row.kind == refusal::type ? 1 : 0;
    EXPECT_EQ(halvex_cuda::count_operations(out_stream, operation_kind::event_wait), waits);
    // Together with the count of waits this rules out a kernel: a type refusal may grow the stream
    // from queued to queued + 1, and that one operation is already accounted for as the wait.
    EXPECT_EQ(halvex_cuda::stream_operations(out_stream).size(), queued + waits);
    EXPECT_EQ(content(), before);
}

constexpr const char* accumulate_source = "Invalid datatype encountered for source data in Accumulate operator!";
constexpr const char* accumulate_destination =
    "Invalid datatype encountered for destination data in Accumulate operator!";
// Also the expected text for an output of no elements: the rows demand exactly one element, and
// zero is refused with the same message as two.
constexpr const char* accumulate_output = "Accumulate operator cannot process data - Output has more than one element!";
constexpr const char* accumulate_type = "Invalid/Unknown accumulate computation type!";
constexpr const char* count_source = "Invalid datatype encountered for source data in Count operator!";
constexpr const char* count_destination = "Invalid datatype encountered for destination data in Count operator!";
constexpr const char* count_output = "Count operator cannot process data - Output has more than one element!";

// Some rows break two rules at once to pin the order. Two short buffers must yield the source
// message, and type 3 with a two-element output the size message; type 3 reaches the type message
// only with valid buffers.
INSTANTIATE_TEST_SUITE_P(
    Order, ReductionRefusals,
    ::testing::Values(
        refusal_case{"accumulate_source_type_first", accumulate(0), shorts, shorts, refusal::cast, accumulate_source},
        refusal_case{"accumulate_destination_type_before_size", accumulate(0), nullptr, shorts, refusal::cast,
                     accumulate_destination},
        refusal_case{"accumulate_output_of_two_elements", accumulate(1), nullptr, two_elements, refusal::argument,
                     accumulate_output},
        refusal_case{"accumulate_empty_output", accumulate(2), nullptr, no_elements, refusal::argument,
                     accumulate_output},
        refusal_case{"accumulate_size_before_type", accumulate(3), nullptr, two_elements, refusal::argument,
                     accumulate_output},
        refusal_case{"accumulate_unknown_type_after_the_wait", accumulate(3), nullptr, nullptr, refusal::type,
                     accumulate_type},
        refusal_case{"accumulate_negative_type", accumulate(-1), nullptr, nullptr, refusal::type, accumulate_type},
        refusal_case{"count_source_type_first", count(), shorts, shorts, refusal::cast, count_source},
        refusal_case{"count_destination_type_before_size", count(), nullptr, shorts, refusal::cast, count_destination},
        refusal_case{"count_output_of_two_elements", count(), nullptr, two_elements, refusal::argument, count_output},
        refusal_case{"count_empty_output", count(), nullptr, no_elements, refusal::argument, count_output}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::cuda::computation::testing::reduction_refusal_test
