// The clean-up of the correlation's labels (minimum result size above 1): worked images, OpenCV's morphology as the
// reference, sizes beyond the image, and the order of its work on the output's stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/cuda/computation/correlation.hpp>

#include "classification_support.hpp"
#include "cube_math_reference.hpp"
#include "gpu_buffers.hpp"

namespace halvex::cuda::computation::testing::correlation_filter_test {
namespace {
namespace data = halvex::data;  // not halvex::cuda::data, which another source of the batch may open
using halvex_cuda::operation_kind;

/// Which pixels of a columns x rows image match.
struct pattern {
    std::uint64_t columns;
    std::uint64_t rows;
    // Must hold columns * rows entries, with pixel (x, y) at index y * columns + x.
    std::vector<double> matches;  // 1 or 0 per pixel, row by row
};

/// The 11 x 9 image: an isolated 2 x 2 block of matches at (1, 1) and an isolated 3 x 3 block at (6, 4).
pattern two_blocks(bool small_block = true, bool large_block = true)
{
    // Starts with no matches; the blocks are then drawn in. The flags let a test build the
    // expected image too: two_blocks(false, true) is what remains after the small block is cleaned
    // away.
    pattern p{11, 9, std::vector<double>(11 * 9, 0.0)};
    // Does not clip, so a block must lie inside the image. The larger one covers columns 6 to 8
    // and rows 4 to 6 of the 11 x 9 pixels.
    const auto fill = [&](std::uint64_t x0, std::uint64_t y0, std::uint64_t side) {
        for (std::uint64_t y = y0; y < y0 + side; ++y) {
            for (std::uint64_t x = x0; x < x0 + side; ++x) {
                p.matches[y * p.columns + x] = 1.0;
            }
        }
    };
    if (small_block) {
        fill(1, 1, 2);
    }
    if (large_block) {
        fill(6, 4, 3);
    }
    return p;
}

/// About half the pixels of a columns x rows image match, scattered.
pattern scattered(std::uint64_t columns, std::uint64_t rows)
{
    pattern p{columns, rows, {}};
    for (std::uint64_t i = 0; i < columns * rows; ++i) {
        // A fixed multiplicative scramble, so every run sees the same image. The product is 64
        // bits wide and is formed before the shift. Pixel 0 gives 0 and matches; pixel 1 gives
        // 82951117, which leaves 7 modulo 9 and does not. Five of the nine remainders count as a
        // match.
        p.matches.push_back((i * 2654435761u >> 5) % 9 < 5 ? 1.0 : 0.0);
    }
    return p;
}

/// A one-band cube whose labels, against band 0 at threshold 1, are the pattern: a non-zero band lies at angle 0, a
/// zero band sums to 0 and never matches.
std::shared_ptr<data::GenericData<unsigned char>> cube_of(const pattern& p,
                                                          const data::MemoryFactory::FactoryArgs& args = gpu_args())
{
    return buffer_of<unsigned char>(p.columns, p.rows, 1, p.matches, args);
}

// Runs the whole correlation on the pattern's cube with the given labels and returns the cleaned
// label image as doubles, so that outputs of any element type compare with the same expectations.
template <typename U>
std::vector<double> cleaned(const pattern& p, float match, float nomatch, std::uint32_t min_result_size)
{
    const auto out = filled_buffer<U>(p.columns, p.rows, 1, U{1});
    compute_correlation(cube_of(p), out, {1}, CorrelationType::SpectralAngle, match, nomatch, 1.0f, 0, 0,
                        min_result_size);
    return doubles_of(*out);
}

/// The pattern labelled: `match` where it matches, else `nomatch`.
std::vector<double> labelled(const pattern& p, double match, double nomatch)
{
    // Built in doubles and without any clean-up, this serves both as the expected image and as the
    // input handed to OpenCV.
    std::vector<double> labels;
    for (const double m : p.matches) {
        labels.push_back(m != 0.0 ? match : nomatch);
    }
    return labels;
}

struct clean_case {
    const char* name;
    element_kind out;
    // The labels as passed to the call, before the output type limits them; the two doubles below
    // hold what the output can store, such as 255 for a label of 300 in an 8-bit image.
    float match;
    float nomatch;
    double match_out;  // the labels as the output holds them
    double nomatch_out;
};

class CorrelationCleanUp : public GpuTest, public ::testing::WithParamInterface<clean_case> {};

TEST_P(CorrelationCleanUp, RemovesTheBlockThatCannotHoldThreeByThreeAndKeepsTheOther)
{
    const clean_case& row = GetParam();
    with_element_type(row.out, [&](auto out_tag) {
        using U = typename decltype(out_tag)::type;
        // With a minimum size of 3 a region survives only where a 3 x 3 square fits. The 2 x 2
        // block cannot hold one and takes the no-match label, while the 3 x 3 block just fits and
        // comes back unchanged.
        expect_same_values(cleaned<U>(two_blocks(), row.match, row.nomatch, 3),
                           labelled(two_blocks(false, true), row.match_out, row.nomatch_out));
    });
}

using enum element_kind;

// The order of the labels decides the pass. With match above no-match the matches are bright and
// an opening removes small ones; with match below, as 3 against 60000, they are dark and a closing
// does the same. With equal labels both passes leave the constant image as it is.
INSTANTIATE_TEST_SUITE_P(
    Rows, CorrelationCleanUp,
    ::testing::Values(clean_case{"opening_of_match_above_no_match", f32, 1, 0, 1, 0},
                      clean_case{"closing_of_match_below_no_match", f32, 0, 1, 0, 1},
                      clean_case{"u16_closing", u16, 3, 60000, 3, 60000},
                      clean_case{"equal_labels_stay_constant", f32, 1, 1, 1, 1},
                      // Both reach the kernel as 255: the image is constant, whichever pass the floats choose.
                      clean_case{"u8_labels_300_and_256", u8, 300, 256, 255, 255}),
    [](const auto& row) { return std::string(row.param.name); });

struct opencv_case {
    element_kind out;
    // The side of the square. It is also the minimum result size passed to the correlation, so
    // both computations use the same square.
    std::uint32_t min_result_size;
};

class CorrelationCleanUpAgainstOpenCv : public GpuTest, public ::testing::WithParamInterface<opencv_case> {};

TEST_P(CorrelationCleanUpAgainstOpenCv, OpeningAndClosingEqualMorphologyExWithTheSameAnchor)
{
    const opencv_case& row = GetParam();
    const pattern p = scattered(13, 7);  // an odd width: rows at odd byte offsets
    const int side = static_cast<int>(row.min_result_size);
    // All cells are set, so the reference uses a full square and not a cross or an ellipse.
    const cv::Mat square = cv::Mat::ones(side, side, CV_8U);
    with_element_type(row.out, [&](auto out_tag) {
        using U = typename decltype(out_tag)::type;
        // Chooses between the two output types of the cases below; an added float case would need
        // its own OpenCV type here.
        const int type = std::is_same_v<U, unsigned char> ? CV_8U : CV_16U;
        // The same pixels are run with the labels swapped, so one case covers the opening and the
        // closing.
        for (const auto& [match, nomatch] : {std::pair{200.0f, 10.0f}, std::pair{10.0f, 200.0f}}) {
            SCOPED_TRACE(match > nomatch ? "opening" : "closing");
            const std::vector<double> kernel_labels = labelled(p, match, nomatch);
            cv::Mat labels;
            // The vector becomes a matrix header over its own memory, one channel and 7 rows of
            // 13, and is then converted to the output's type, so OpenCV works on the same integers
            // as the code under test.
            cv::Mat(kernel_labels).reshape(1, static_cast<int>(p.rows)).convertTo(labels, type);
            cv::Mat expected;
            // An even side has no centre pixel, so the anchor matters: for side 4 it is (2, 2),
            // with two cells before it and one after. The replicated border repeats the edge
            // pixels, so nothing outside the image adds a label of its own.
            cv::morphologyEx(labels, expected, match > nomatch ? cv::MORPH_OPEN : cv::MORPH_CLOSE, square,
                             cv::Point(side / 2, side / 2), 1, cv::BORDER_REPLICATE);
            cv::Mat expected_doubles;
            expected.convertTo(expected_doubles, CV_64F);
            expect_same_values(cleaned<U>(p, match, nomatch, row.min_result_size),
                               std::vector<double>(expected_doubles.begin<double>(), expected_doubles.end<double>()));
        }
    });
}

// Two even sides and one odd, for both integer types. The names combine type and side, such as
// u8_L2.
INSTANTIATE_TEST_SUITE_P(Sizes, CorrelationCleanUpAgainstOpenCv,
                         ::testing::Values(opencv_case{u8, 2}, opencv_case{u8, 4}, opencv_case{u8, 5},
                                           opencv_case{u16, 2}, opencv_case{u16, 4}, opencv_case{u16, 5}),
                         [](const auto& info) {
                             return std::string(kind_name(info.param.out)) + "_L" +
                                    std::to_string(info.param.min_result_size);
                         });

class CorrelationCleanUpSize : public GpuTest {};

TEST_F(CorrelationCleanUpSize, SizesBeyondTheImageActAsTheSquareCoveringIt)
{
    const pattern p = scattered(11, 9);
    // A square of side 23 centred on any pixel reaches 11 pixels each way and so covers the whole
    // 11 x 9 image wherever it stands. Since some pixel does not match, the erosion gives 0
    // everywhere and the dilation has nothing to bring back.
    const auto covering = cleaned<unsigned char>(p, 1, 0, 23);  // 2 x 11 + 1
    EXPECT_EQ(covering, std::vector<double>(p.columns * p.rows, 0.0)) << "the whole image opened to its minimum";
    // Squares of 10^12 bytes and more would exhaust the device.
    EXPECT_EQ(cleaned<unsigned char>(p, 1, 0, 1000000), covering);
    // The largest value the parameter can hold, where sums or products of the side in 32 bits
    // would wrap.
    EXPECT_EQ(cleaned<unsigned char>(p, 1, 0, 4294967295u), covering);
    // The labels are swapped here, so the limit on the size is checked for the closing as well.
    EXPECT_EQ(cleaned<float>(p, 0, 1, 1000000), cleaned<float>(p, 0, 1, 23));
}

TEST_F(CorrelationCleanUpSize, MaskOfTheCoveringSquareHoldsItsBytesAndNoMore)
{
    const cudaStream_t stream = new_stream();
    unsigned char* mask = getRectNPPMask(23, 23, stream);
    // The mask is filled by work queued on the stream, so its bytes may be read only after this
    // wait.
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    // 23 x 23 is 529 bytes. Holding 529 but not 530 pins the block's exact size, without padding
    // between rows.
    EXPECT_TRUE(halvex_cuda::device_block_holds(mask, 529));
    EXPECT_FALSE(halvex_cuda::device_block_holds(mask, 530));
    // Starts out as zeros, so the 255s compared below can only come from the mask.
    std::vector<unsigned char> bytes(529);
    ASSERT_TRUE(halvex_cuda::peek_device_bytes(bytes.data(), mask, bytes.size()));
    EXPECT_EQ(bytes, std::vector<unsigned char>(529, 255));
    // The caller owns the mask and has to free it, here on the stream it was allocated on.
    EXPECT_EQ(cudaFreeAsync(mask, stream), cudaSuccess);
}

TEST_F(CorrelationCleanUpSize, ImageWithoutPixelsQueuesNothingOfTheCleanUp)
{
    const cudaStream_t stream = new_stream();
    // Zero columns by five rows: one side is not zero, so the code must look at the pixel count.
    // The minimum size of 3 would otherwise call for the clean-up.
    const auto in = make_buffer<unsigned char>(0, 5, 1, {}, gpu_args(stream));
    const auto out = make_buffer<float>(0, 5, 1, {}, gpu_args(stream));
    compute_correlation(in, out, {1}, CorrelationType::SpectralAngle, 1, 0, 1.0f, 0, 0, 3);
    // Other operations, such as event waits, may still appear; only kernels, host functions and
    // the mask's allocation are ruled out.
    for (const auto& operation : halvex_cuda::stream_operations(stream)) {
        SCOPED_TRACE(operation.name);
        EXPECT_NE(operation.kind, operation_kind::kernel);
        EXPECT_NE(operation.kind, operation_kind::host_function);
        EXPECT_NE(operation.name, "cudaMallocAsync");
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

class CorrelationDeferred : public GpuTest {
protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        // Set after the base fixture is ready, so it applies to everything the test body queues.
        halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    }
};

TEST_F(CorrelationDeferred, CleanUpFollowsTheLabellingOnTheOutputsStreamAfterTheCubesWork)
{
    const pattern p = two_blocks();
    const cudaStream_t cube_stream = new_stream();
    const cudaStream_t out_stream = new_stream();
    // The cube is written on its own stream and not waited for.
    const auto in = make_buffer<unsigned char>(p.columns, p.rows, 1, {}, gpu_args(cube_stream));
    // The source of an asynchronous copy has to outlive it; this vector stays in scope until the
    // end of the test, after the streams' work has been waited for.
    const std::vector<unsigned char> content = elements_of<unsigned char>(p.matches);
    ASSERT_EQ(cudaMemcpyAsync(in->memory()->get_mutable_device(), content.data(), content.size(),
                              cudaMemcpyHostToDevice, cube_stream),
              cudaSuccess);
    // -1 is neither of the labels 1 and 0, so a pixel the labelling missed would stand out.
    const auto out = filled_buffer<float>(p.columns, p.rows, 1, -1.0f, gpu_args(out_stream));
    // Called before the log is measured, so anything it queues on the output's stream stays out of
    // the part examined below.
    out->get_const_device_anonymous();
    const std::size_t before = halvex_cuda::stream_operations(out_stream).size();

    compute_correlation(in, out, {1}, CorrelationType::SpectralAngle, 1, 0, 1.0f, 0, 0, 3);

    const auto log = halvex_cuda::stream_operations(out_stream);
    // Only the kinds are compared with the log; the texts name the missing step in a failure
    // message. The mask must be allocated and filled before the morphology uses it, and released
    // only behind it.
    const std::vector<std::pair<operation_kind, std::string>> expected_order{
        {operation_kind::event_wait, "the cube's stream"},
        {operation_kind::copy, "reference upload"},
        {operation_kind::kernel, "labelling"},
        {operation_kind::allocation, "mask allocation"},
        {operation_kind::fill, "mask fill"},
        {operation_kind::host_function, "morphology"},
        {operation_kind::free, "mask release"}};
    std::size_t next = 0;
    std::string seen;
    // Walks the log once and moves to the next expected step whenever its kind turns up, so extra
    // operations in between are allowed but a step out of order leaves next short of the end.
    for (std::size_t i = before; i < log.size(); ++i) {
        seen += log[i].name + "; ";
        if (next < expected_order.size() && log[i].kind == expected_order[next].first) {
            ++next;
        }
    }
    // The message is evaluated only on failure, when next is below the size, so indexing
    // expected_order with it stays in range.
    EXPECT_EQ(next, expected_order.size())
        << "missing or out of order from: " << expected_order[next].second << "\nqueued: " << seen;

    // A buffer of the temporaries' size made on another stream right after the call takes their blocks only behind
    // the output stream's work.
    const cudaStream_t other = new_stream();
    // The buffers are kept alive in the vector, so the three requests cannot be served by one
    // block handed out again and again.
    std::vector<std::shared_ptr<data::GenericData<float>>> reused;
    for (int i = 0; i < 3; ++i) {
        reused.push_back(make_buffer<float>(p.columns, p.rows, 1, {}, gpu_args(other)));
        // Bytes of 0x7f make floats of about 3.4e38. If one of these blocks were handed over while
        // the clean-up still needed it, such values would spoil the labels compared at the end.
        ASSERT_EQ(
            cudaMemsetAsync(reused.back()->memory()->get_mutable_device(), 0x7f, reused.back()->totalBytes(), other),
            cudaSuccess);
    }
    ASSERT_EQ(cudaStreamSynchronize(other), cudaSuccess);
    expect_same_values(doubles_of(*out), labelled(two_blocks(false, true), 1, 0));
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::correlation_filter_test
