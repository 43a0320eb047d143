// Every NPP function runs in the order of its context's stream: with deferred streams a consumer on another stream
// that does not wait for it reads the poison of fresh device memory, and one that waits reads the result.
#include <npp.h>

#include <algorithm>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex_cuda/control.hpp>

#include "npp_test_support.hpp"

namespace {

using halvex_npp::testing::context_for;
using halvex_npp::testing::DeviceArray;

// The row steps in the table below are written out for this width: 8 bytes for 8u, 16 for 16-bit
// pixels, 32 for 32f and 96 for three floats per pixel. Changing the ROI means changing them too.
constexpr NppiSize roi{8, 4};
// Must stay equal to roi.width * roi.height, since it sizes both the inputs and the expected
// outputs.
constexpr int pixels = 32;

/// Inputs of every function, uploaded before the function is queued; out receives the function's result.
struct Inputs {
    // The constants are chosen so that no result consists of 0xff bytes alone, which the tests
    // would take for poison.
    DeviceArray<Npp8u> u8{std::vector<Npp8u>(pixels, 7)};
    DeviceArray<Npp16u> u16{std::vector<Npp16u>(pixels, 700)};
    DeviceArray<Npp16s> s16{std::vector<Npp16s>(pixels, -7)};
    DeviceArray<Npp32f> f32{std::vector<Npp32f>(pixels, 7.0f)};
    DeviceArray<Npp32f> f32x3{std::vector<Npp32f>(3 * pixels, 7.0f)};
    // Nine set cells, one for each position of the 3 x 3 masks used below.
    DeviceArray<Npp8u> mask{std::vector<Npp8u>(9, 255)};
    // One fixed size for all operations instead of a size query for each; the means, for example,
    // need 32 bytes for 4 rows.
    DeviceArray<Npp8u> scratch{4096};
};

// One row of the parameter table: a function under test together with what is needed to queue it
// and to read its result.
struct Operation {
    const char* name;
    // Sizes the output block and also the copy that the consumer makes, so it must cover exactly
    // what the function writes: 8 for one Npp64f, 2 for an 8-bit minimum and maximum.
    std::size_t out_bytes;
    // The output is passed as void* because its type differs between functions; each callable
    // casts it back. The work has to go to the stream of the given context, or the ordering tests
    // would prove nothing.
    std::function<NppStatus(Inputs&, void* out, NppStreamContext)> queue;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in messages about a
// parameter, instead of the raw bytes of the struct.
void PrintTo(const Operation& op, std::ostream* os)
{
    *os << op.name;
}

NppStatus open_8u(Inputs& in, void* out, NppStreamContext ctx)
{
    return nppiMorphOpenBorder_8u_C1R_Ctx(in.u8.get(), 8, roi, {0, 0}, static_cast<Npp8u*>(out), 8, roi, in.mask.get(),
                                          {3, 3}, {1, 1}, in.scratch.get(), NPP_BORDER_REPLICATE, ctx);
}

NppStatus close_16u(Inputs& in, void* out, NppStreamContext ctx)
{
    return nppiMorphCloseBorder_16u_C1R_Ctx(in.u16.get(), 16, roi, {0, 0}, static_cast<Npp16u*>(out), 16, roi,
                                            in.mask.get(), {3, 3}, {1, 1}, in.scratch.get(), NPP_BORDER_REPLICATE, ctx);
}

const Operation operations[] = {
    {"mean_8u", 8,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         return nppiMean_8u_C1R_Ctx(in.u8.get(), 8, roi, in.scratch.get(), static_cast<Npp64f*>(out), ctx);
     }},
    {"mean_16u", 8,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         return nppiMean_16u_C1R_Ctx(in.u16.get(), 16, roi, in.scratch.get(), static_cast<Npp64f*>(out), ctx);
     }},
    {"mean_16s", 8,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         return nppiMean_16s_C1R_Ctx(in.s16.get(), 16, roi, in.scratch.get(), static_cast<Npp64f*>(out), ctx);
     }},
    {"mean_32f", 8,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         return nppiMean_32f_C1R_Ctx(in.f32.get(), 32, roi, in.scratch.get(), static_cast<Npp64f*>(out), ctx);
     }},
    {"min_max_8u", 2,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         // Both results share the one output block, the minimum first and the maximum right after
         // it, hence 2 bytes.
         auto* p = static_cast<Npp8u*>(out);
         return nppiMinMax_8u_C1R_Ctx(in.u8.get(), 8, roi, p, p + 1, in.scratch.get(), ctx);
     }},
    {"min_max_16u", 4,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         auto* p = static_cast<Npp16u*>(out);
         return nppiMinMax_16u_C1R_Ctx(in.u16.get(), 16, roi, p, p + 1, in.scratch.get(), ctx);
     }},
    {"min_max_32f", 8,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         auto* p = static_cast<Npp32f*>(out);
         return nppiMinMax_32f_C1R_Ctx(in.f32.get(), 32, roi, p, p + 1, in.scratch.get(), ctx);
     }},
    {"morph_open_8u", pixels, open_8u},
    {"morph_close_8u", pixels,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         return nppiMorphCloseBorder_8u_C1R_Ctx(in.u8.get(), 8, roi, {0, 0}, static_cast<Npp8u*>(out), 8, roi,
                                                in.mask.get(), {3, 3}, {1, 1}, in.scratch.get(), NPP_BORDER_REPLICATE,
                                                ctx);
     }},
    {"morph_open_16u", 2 * pixels,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         return nppiMorphOpenBorder_16u_C1R_Ctx(in.u16.get(), 16, roi, {0, 0}, static_cast<Npp16u*>(out), 16, roi,
                                                in.mask.get(), {3, 3}, {1, 1}, in.scratch.get(), NPP_BORDER_REPLICATE,
                                                ctx);
     }},
    {"morph_close_16u", 2 * pixels, close_16u},
    {"morph_open_32f", 4 * pixels,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         return nppiMorphOpenBorder_32f_C1R_Ctx(in.f32.get(), 32, roi, {0, 0}, static_cast<Npp32f*>(out), 32, roi,
                                                in.mask.get(), {3, 3}, {1, 1}, in.scratch.get(), NPP_BORDER_REPLICATE,
                                                ctx);
     }},
    {"morph_close_32f", 4 * pixels,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         return nppiMorphCloseBorder_32f_C1R_Ctx(in.f32.get(), 32, roi, {0, 0}, static_cast<Npp32f*>(out), 32, roi,
                                                 in.mask.get(), {3, 3}, {1, 1}, in.scratch.get(), NPP_BORDER_REPLICATE,
                                                 ctx);
     }},
    {"add_32f", 4 * pixels,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         // In place: the destination must hold numbers first, so it starts as a copy queued on the same stream.
         cudaMemcpyAsync(out, in.f32.get(), 4 * pixels, cudaMemcpyDeviceToDevice, ctx.hStream);
         // The poison bytes of fresh memory form a NaN as a float, and a NaN plus 7 stays a NaN.
         // With the copy queued first the result is 7 + 7 = 14.
         return nppiAdd_32f_C1IR_Ctx(in.f32.get(), 32, static_cast<Npp32f*>(out), 32, roi, ctx);
     }},
    {"mul_c_32f", 4 * pixels,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         // The same preparation as for the addition: the copy goes to the producer's stream, so it
         // runs just before the multiplication, which gives 7 x 2 = 14.
         cudaMemcpyAsync(out, in.f32.get(), 4 * pixels, cudaMemcpyDeviceToDevice, ctx.hStream);
         return nppiMulC_32f_C1IR_Ctx(2.0f, static_cast<Npp32f*>(out), 32, roi, ctx);
     }},
    {"convert_8u32f", 4 * pixels,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         return nppiConvert_8u32f_C1R_Ctx(in.u8.get(), 8, static_cast<Npp32f*>(out), 32, roi, ctx);
     }},
    {"convert_16u32f", 4 * pixels,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         return nppiConvert_16u32f_C1R_Ctx(in.u16.get(), 16, static_cast<Npp32f*>(out), 32, roi, ctx);
     }},
    {"convert_32f16u", 2 * pixels,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         return nppiConvert_32f16u_C1R_Ctx(in.f32.get(), 32, static_cast<Npp16u*>(out), 16, roi, NPP_RND_NEAR, ctx);
     }},
    {"scale_32f8u", pixels,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         // A range of 0 to 255 maps onto the bytes with factor 1, so 7.0 becomes 7.
         return nppiScale_32f8u_C1R_Ctx(in.f32.get(), 32, static_cast<Npp8u*>(out), 8, roi, 0.0f, 255.0f, ctx);
     }},
    {"scale_32f8u_c3", 3 * pixels,
     [](Inputs& in, void* out, NppStreamContext ctx) {
         // Steps count bytes of all three channels: 8 pixels x 3 x 4 bytes = 96 in, 8 x 3 = 24
         // out.
         return nppiScale_32f8u_C3R_Ctx(in.f32x3.get(), 96, static_cast<Npp8u*>(out), 24, roi, 0.0f, 255.0f, ctx);
     }},
};

// Holds two independent streams: the function under test is queued on producer_ and its output is
// read through consumer_. Only the event in consume() links them.
class NppStreamOrder : public ::testing::TestWithParam<Operation> {
protected:
    void SetUp() override
    {
        halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
        // Non-blocking streams do not synchronise implicitly with the default stream. Without the
        // flag, work on the default stream could order the two streams and hide a missing wait.
        ASSERT_EQ(cudaStreamCreateWithFlags(&producer_, cudaStreamNonBlocking), cudaSuccess);
        ASSERT_EQ(cudaStreamCreateWithFlags(&consumer_, cudaStreamNonBlocking), cudaSuccess);
    }
    void TearDown() override
    {
        cudaStreamDestroy(producer_);
        cudaStreamDestroy(consumer_);
    }

    /// The out bytes as a copy on the consumer stream sees them, with or without waiting for the producer.
    std::vector<unsigned char> consume(bool wait)
    {
        // The constructors upload with a blocking cudaMemcpy, so the inputs are in place before
        // the function is queued. They and out are freed on return, which is why both streams are
        // drained first.
        Inputs inputs;
        DeviceArray<unsigned char> out(GetParam().out_bytes);
        // EXPECT rather than ASSERT here and below: the fatal macros return without a value and
        // cannot be used in a function that returns a vector.
        EXPECT_EQ(GetParam().queue(inputs, out.get(), context_for(producer_)), NPP_SUCCESS);
        if (wait) {
            cudaEvent_t done = nullptr;
            EXPECT_EQ(cudaEventCreate(&done), cudaSuccess);
            // The record has to follow the function, so that the event covers it, and precede the
            // wait: waiting for an event that was never recorded does nothing.
            EXPECT_EQ(cudaEventRecord(done, producer_), cudaSuccess);
            EXPECT_EQ(cudaStreamWaitEvent(consumer_, done, 0), cudaSuccess);
            // Destroying the event at once is allowed; the wait already queued on the consumer
            // stays in force.
            cudaEventDestroy(done);
        }
        std::vector<unsigned char> seen(GetParam().out_bytes);
        // Asynchronous, so seen must stay alive and must not be read until the consumer stream has
        // been synchronised.
        EXPECT_EQ(cudaMemcpyAsync(seen.data(), out.get(), seen.size(), cudaMemcpyDeviceToHost, consumer_), cudaSuccess);
        // The consumer is drained before the producer. The other way round, the producer's work
        // would be complete before the copy was forced to run, and the case without a wait could
        // see the result.
        EXPECT_EQ(cudaStreamSynchronize(consumer_), cudaSuccess);
        // Without a wait the producer's work may still be pending here; it must finish before the
        // inputs and out are freed.
        EXPECT_EQ(cudaStreamSynchronize(producer_), cudaSuccess);
        return seen;
    }

    cudaStream_t producer_ = nullptr;
    cudaStream_t consumer_ = nullptr;
};

TEST_P(NppStreamOrder, ConsumerThatDoesNotWaitReadsPoison)
{
    const auto seen = consume(false);
    // Relies on fresh device memory being filled with 0xff. Every byte must still be poison, so an
    // operation that ran too early, even in part, fails the test.
    EXPECT_EQ(seen, std::vector<unsigned char>(seen.size(), 0xff));
}

TEST_P(NppStreamOrder, ConsumerThatWaitsReadsTheResult)
{
    const auto seen = consume(true);
    // Asks only that some byte changed. Whether the values are right is the concern of the value
    // tests.
    EXPECT_NE(seen, std::vector<unsigned char>(seen.size(), 0xff));
}

// The names become part of the test names, so they must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Functions, NppStreamOrder, ::testing::ValuesIn(operations),
                         [](const auto& row) { return std::string(row.param.name); });

// Each call below spoils one argument and expects the matching status; the stream is inspected
// once at the end for all of them.
TEST(NppArguments, BadArgumentsAreRefusedBeforeAnythingIsQueued)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    const NppStreamContext ctx = context_for(stream);
    // Exactly 8 rows of 8 bytes, so that a larger step already leaves the block.
    DeviceArray<Npp8u> image(64);
    DeviceArray<Npp8u> scratch(4096);
    DeviceArray<Npp64f> mean(1);
    std::vector<Npp8u> host(64);
    EXPECT_EQ(nppiMean_8u_C1R_Ctx(nullptr, 8, {8, 8}, scratch.get(), mean.get(), ctx), NPP_NULL_POINTER_ERROR);
    EXPECT_EQ(nppiMean_8u_C1R_Ctx(image.get(), 8, {0, 8}, scratch.get(), mean.get(), ctx), NPP_SIZE_ERROR);
    // A row of 8 one-byte pixels does not fit a step of 7.
    EXPECT_EQ(nppiMean_8u_C1R_Ctx(image.get(), 7, {8, 8}, scratch.get(), mean.get(), ctx), NPP_STEP_ERROR);
    // The last row would end at 7 x 16 + 8 = 120 bytes, in a block of 64.
    EXPECT_EQ(nppiMean_8u_C1R_Ctx(image.get(), 16, {8, 8}, scratch.get(), mean.get(), ctx),
              NPP_CUDA_KERNEL_EXECUTION_ERROR);  // 16-byte rows run past the block
    // Host memory with a valid size and step: only the kind of pointer is wrong.
    EXPECT_EQ(nppiMean_8u_C1R_Ctx(host.data(), 8, {8, 8}, scratch.get(), mean.get(), ctx),
              NPP_CUDA_KERNEL_EXECUTION_ERROR);
    // The images themselves fit, 2 x 2 floats in 16 bytes and 2 x 2 16-bit values in 8, so the
    // rounding mode alone causes the refusal.
    EXPECT_EQ(nppiConvert_32f16u_C1R_Ctx(reinterpret_cast<Npp32f*>(image.get()), 8,
                                         reinterpret_cast<Npp16u*>(scratch.get()), 4, {2, 2},
                                         static_cast<NppRoundMode>(1), ctx),
              NPP_BAD_ARGUMENT_ERROR);
    // A mask 3 cells wide has columns 0 to 2, so an anchor at x = 3 lies just outside.
    EXPECT_EQ(nppiMorphOpenBorder_8u_C1R_Ctx(image.get(), 8, {8, 8}, {0, 0}, image.get(), 8, {8, 8}, scratch.get(),
                                             {3, 3}, {3, 1}, scratch.get(), NPP_BORDER_REPLICATE, ctx),
              NPP_ANCHOR_ERROR);
    EXPECT_TRUE(halvex_cuda::stream_operations(stream).empty()) << "a refused call must queue nothing";
    cudaStreamDestroy(stream);
}

TEST(NppArguments, RangeThatRunsFromOneBlockIntoTheNextIsRefused)
{
    // Two blocks, the second above the first: an image from the first whose last row lies in the second is no image.
    std::vector<Npp8u*> blocks(8, nullptr);
    for (auto& b : blocks) {
        ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&b), 256), cudaSuccess);
    }
    // Allocation order need not be address order. After sorting, blocks[1] is the nearest of these
    // blocks above blocks[0], and the distance is positive.
    std::sort(blocks.begin(), blocks.end());
    Npp8u* low = blocks[0];
    Npp8u* high = blocks[1];
    const auto distance = static_cast<int>(high - low);
    DeviceArray<Npp8u> scratch(4096);
    DeviceArray<Npp64f> mean(1);
    // With 8-byte steps the last row starts at 8 * (distance / 8). For blocks 256 bytes apart that
    // is row 32 of 33, which begins exactly at high. The first and last bytes are then both in
    // allocated memory, so checking the two ends alone would not notice.
    const NppiSize reaching_the_next{1, distance / 8 + 1};
    EXPECT_EQ(nppiMean_8u_C1R_Ctx(low, 8, reaching_the_next, scratch.get(), mean.get(), context_for(nullptr)),
              NPP_CUDA_KERNEL_EXECUTION_ERROR);
    // The counterpart: 32 rows of 8 bytes fill the 256-byte block to its last byte and must be
    // accepted. The pixels were never set, so the mean is not checked.
    EXPECT_EQ(nppiMean_8u_C1R_Ctx(low, 8, {8, 32}, scratch.get(), mean.get(), context_for(nullptr)), NPP_SUCCESS);
    for (auto* b : blocks) {
        cudaFree(b);
    }
}

}  // namespace
