// The GPU processor against the host processor, bit for bit, the order of its work on the streams, and its
// refusals. The comparisons need a device and are skipped on the host route; the refusals come first and run on
// every route.
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>
#include <halvex/cuda/delvane/cubalize.hpp>
#include <halvex/cuda/delvane/gpu_lut_processor.hpp>
#include <halvex/delvane_common/offsets.hpp>
#include <halvex/delvane_processing/cpu_lut_processor.hpp>
#include <halvex/delvane_processing/lut_manager.hpp>
#include <halvex/test/expect_refusal.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex_cuda/control.hpp>

#include "delvane_synth.hpp"
#include "lut_test_support.hpp"

namespace gpu_lut_processor_test {
namespace {
namespace dc = halvex::delvane_common;
namespace dp = halvex::delvane_processing;
namespace gd = halvex::cuda::delvane;
namespace hd = halvex::data;
namespace synth = halvex::tools::synth;
using dp::test::frozen;
using dp::test::lut_of;
using dp::test::same_bits;
using hd_ptr = std::shared_ptr<const hd::IGenericData>;
using Type = dc::ProcessingDataType;
const hd::MemoryFactory::FactoryArgs host{};

bool gpu_route()
{
    // Decides which tests are skipped and, in the manager test, which processor and memory type to
    // expect.
    return halvex::common::cudaUse(false);
}

/// A random table over a frame: positions over every pixel and past the last column and row, weights around
/// [0, 1] with unused samples; raw values partly above the saturation limits.
struct RandomInputs {
    cv::Mat raw;
    std::vector<dc::lut_data_t> lut;
    cv::Mat raw_info;
    std::vector<float> factors;
    cv::Mat info_image;
    // Columns, rows and channels all differ, and differ from the 17 x 13 frame, so exchanged
    // dimensions can't go unnoticed. The table has 9 * 6 * 11 = 594 entries.
    static constexpr int columns = 9;
    static constexpr int rows = 6;
    static constexpr int channels = 11;

    // The seed governs the table. The images are filled by cv::randu, which draws from OpenCV's
    // own generator, so their content also depends on the draws made before. The comparisons hold
    // either way, because both processors are given the same object.
    RandomInputs(int raw_depth, unsigned seed)
    {
        std::mt19937 random(seed);
        raw = cv::Mat(13, 17, CV_MAKETYPE(raw_depth, 1));
        if (raw_depth == CV_8U)
            cv::randu(raw, 0, 256);
        else if (raw_depth == CV_16U)
            cv::randu(raw, 3000, 4200);
        else
            cv::randu(raw, -100.0F, 4200.0F);
        // The upper bound is excluded, so positions stay below 17 and 13, but fractions beyond 16
        // and 12 occur and lie past the centre of the last pixel's index.
        std::uniform_real_distribution<float> column(0.0F, 17.0F);
        std::uniform_real_distribution<float> row(0.0F, 13.0F);
        std::uniform_real_distribution<float> weight(-0.25F, 1.25F);
        // Eight equally likely kinds: one clears the second sample, one clears the first, one
        // moves the first sample to the far corner, and the other five leave the entry as drawn.
        std::uniform_int_distribution<int> kind(0, 7);
        for (int i = 0; i < columns * rows * channels; ++i) {
            // Inside braces the draws are evaluated from left to right, so a seed gives the same
            // table with each compiler. As arguments of an ordinary function call their order
            // would be open.
            dc::lut_data_t e{column(random), row(random), weight(random), column(random), row(random), weight(random)};
            switch (kind(random)) {
            case 0: e.x1 = e.y1 = e.w1 = 0.0F; break;
            case 1: e.x0 = e.y0 = e.w0 = 0.0F; break;
            case 2: e.x0 = 16.5F, e.y0 = 12.5F; break;  // the last pixel
            default: break;
            }
            lut.push_back(e);
        }
        raw_info = cv::Mat(13, 17, CV_16UC1);
        cv::randu(raw_info, 0, 1 << 12);
        // Keeps bits 1 to 3 and 8 to 11 of the 12 random bits and clears bit 0 and bits 4 to 7.
        raw_info &= cv::Scalar(0x0F0E);
        // Runs from 0.25 to 2.75, a different factor for each channel, so a factor applied to the
        // wrong channel changes the cube. Multiples of 0.25 are exact in a float.
        for (int k = 0; k < channels; ++k)
            factors.push_back(0.25F * static_cast<float>(k + 1));
        info_image = cv::Mat(rows, columns, CV_16UC1, cv::Scalar(0x40));
        // Row 2, column 3 has a word of its own in place of 0x40. A layer merged with rows and
        // columns exchanged, or shifted, would put it elsewhere and fail the comparison.
        info_image.at<std::uint16_t>(2, 3) = 0x8000;
    }
};

// ---- refusals (every route: nothing reaches a device)

struct LaunchInputs {
    // The launcher writes into buffers of the caller, so cube and info layer are inputs here.
    // Their 2 rows and 3 columns, and the cube's 4 channels, match the table below, where lut_of
    // takes the columns first.
    std::shared_ptr<hd::IGenericData> cube = hd::GenericData<unsigned short>::create(2, 3, 4, host);
    std::shared_ptr<hd::IGenericData> info = hd::GenericData<unsigned short>::create(2, 3, 1, host);
    hd_ptr raw = frozen(cv::Mat(4, 5, CV_16UC1, cv::Scalar(7)));
    hd_ptr lut = lut_of(std::vector<dc::lut_data_t>(24, {1, 1, 1, 0, 0, 0}), 3, 2, 4);
    // Absent together with factors, which is accepted; a row that sets one has to set the other
    // unless that is the fault it shows.
    hd_ptr raw_info;
    hd_ptr factors;
    std::optional<unsigned long> channel;
};

struct LaunchRefusal {
    const char* name;
    // Changes a valid set of arguments in place. A row with several missing buffers also fixes
    // which check speaks first.
    std::function<void(LaunchInputs&)> spoil;
    const char* message;
};

class GpuRefusesLaunch : public ::testing::TestWithParam<LaunchRefusal> {};

// Has no check for the GPU route, on purpose: the arguments must be refused on the host route as
// well, so the checks have to come before any use of a device.
TEST_P(GpuRefusesLaunch, WithItsMessage)
{
    LaunchInputs in;
    GetParam().spoil(in);
    halvex::test::expect_refusal<halvex::common::exception_invalid_argument>(
        [&] { gd::cudaCubalizePrepared(in.cube, in.info, in.raw, in.lut, in.raw_info, in.factors, in.channel); },
        GetParam().message);
}

// no_info also takes away the raw frame and no_raw also the table, so the messages pin the order
// cube, info, raw, lut. Moving one of these checks in the launcher changes which message a caller
// sees.
INSTANTIATE_TEST_SUITE_P(
    Lut, GpuRefusesLaunch,
    ::testing::Values(
        // Missing buffers in argument order: the cube's refusal comes first.
        LaunchRefusal{
            "nothing",
            [](LaunchInputs& in) { in.cube = nullptr, in.info = nullptr, in.raw = nullptr, in.lut = nullptr; },
            "invalid cube pixelformat (cudaCubalizePrepared)"},
        LaunchRefusal{"no_info", [](LaunchInputs& in) { in.info = nullptr, in.raw = nullptr; },
                      "invalid info pixelformat (cudaCubalizePrepared)"},
        LaunchRefusal{"no_raw", [](LaunchInputs& in) { in.raw = nullptr, in.lut = nullptr; },
                      "invalid raw pixelformat (cudaCubalizePrepared)"},
        LaunchRefusal{"no_lut", [](LaunchInputs& in) { in.lut = nullptr; },
                      "invalid lut pixelformat (cudaCubalizePrepared)"},
        LaunchRefusal{"cube_of_doubles",
                      [](LaunchInputs& in) { in.cube = hd::GenericData<double>::create(2, 3, 4, host); },
                      "invalid cube pixelformat (cudaCubalizePrepared)"},
        LaunchRefusal{"factors_without_raw_info",
                      [](LaunchInputs& in) {
                          in.factors = dp::test::factors_of({1, 1, 1, 1});
                      },
                      "sprad factors are given but raw info isn't (cudaCubalizePrepared)"},
        LaunchRefusal{"three_factors_for_four_wavelengths",
                      [](LaunchInputs& in) {
                          // Raw info is valid here, so the count of three factors against four
                          // channels is what gets refused.
                          in.raw_info = frozen(cv::Mat::zeros(4, 5, CV_16UC1));
                          in.factors = dp::test::factors_of({1, 1, 1});
                      },
                      "number of sprad factors differs from number of wavelengths (cudaCubalizePrepared)"},
        LaunchRefusal{"channel_past_the_last", [](LaunchInputs& in) { in.channel = 4; },
                      "selected channel beyond the lut channels (cudaCubalizePrepared)"},
        LaunchRefusal{"info_narrower_than_the_cube",
                      [](LaunchInputs& in) { in.info = hd::GenericData<unsigned short>::create(2, 2, 1, host); },
                      "info dims differ from the cube (cudaCubalizePrepared)"},
        LaunchRefusal{"raw_info_of_other_channels",
                      [](LaunchInputs& in) {
                          // Rows, columns and element depth match the frame; the three channels
                          // are the difference, and it is reported as one of dimensions.
                          in.raw_info = frozen(cv::Mat::zeros(4, 5, CV_16UC3));
                          in.factors = dp::test::factors_of({1, 1, 1, 1});
                      },
                      "raw info dims differ from the raw frame (cudaCubalizePrepared)"},
        LaunchRefusal{
            "lut_in_another_layout",
            [](LaunchInputs& in) {
                // The same entries and extents as the valid table, marked with another layout. The
                // launcher refuses it rather than reordering it.
                in.lut = lut_of(std::vector<dc::lut_data_t>(24, {1, 1, 1, 0, 0, 0}), 3, 2, 4, hd::ColumnRowChannel);
            },
            "buffer not in row-column-channel layout (cudaCubalizePrepared)"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GpuLutProcessor, RefusesTypeFourBeforeAnyAllocation)
{
    const LaunchInputs in;
    // Read before the call and compared after it: a refusal that came after an allocation still
    // held would leave the figure higher.
    const std::size_t before = halvex_cuda::device_memory_in_use();
    halvex::test::expect_refusal<halvex::common::exception_invalid_argument>(
        [&] { gd::GpuLutProcessor().process(in.raw, in.lut, dc::offsets(), static_cast<Type>(4), std::nullopt); },
        "invalid cube pixelformat (processPrepared)");
    EXPECT_EQ(halvex_cuda::device_memory_in_use(), before);
}

// ---- against the host processor

class GpuAgainstCpu : public ::testing::TestWithParam<std::tuple<int, Type, bool>> {};

TEST_P(GpuAgainstCpu, BitForBit)
{
    if (!gpu_route())
        GTEST_SKIP() << "host route: no device";
    const auto [raw_depth, cube, prepared] = GetParam();
    // Gives the combinations seeds of their own to vary the table. The depth adds 0, 10 or 25, as
    // CV_8U, CV_16U and CV_32F are 0, 2 and 5, and prepared adds one.
    const RandomInputs in(raw_depth, 99 + raw_depth * 5 + static_cast<unsigned>(cube) * 3 + prepared);
    dc::offsets offsets;
    // Both processors have to merge this image into their info layer, so the comparison covers the
    // merging too.
    offsets.add_info(in.info_image);
    const hd_ptr raw = frozen(in.raw);
    const hd_ptr lut = lut_of(in.lut, RandomInputs::columns, RandomInputs::rows, RandomInputs::channels);
    // Raw info and factors are given together or not at all, since one alone is refused.
    const hd_ptr raw_info = prepared ? frozen(in.raw_info) : nullptr;
    const hd_ptr factors = prepared ? dp::test::factors_of(in.factors) : nullptr;
    // The whole cube first, then channel 7 of the 11 alone, so that both shapes of output are
    // compared for each combination.
    for (const std::optional<unsigned long> channel :
         {std::optional<unsigned long>(), std::optional<unsigned long>(7)}) {
        SCOPED_TRACE(channel ? "channel 7" : "every channel");
        const auto expected = dp::CpuLutProcessor().processPrepared(raw, raw_info, factors, lut, offsets, cube,
                                                                    channel);
        const auto result = gd::GpuLutProcessor().processPrepared(raw, raw_info, factors, lut, offsets, cube, channel);
        // Results are left in device memory. as_mat below brings them to the host for the
        // comparison.
        EXPECT_EQ(result.cube->getMemoryType(), hd::CudaOptimized);
        EXPECT_EQ(result.info->getMemoryType(), hd::CudaOptimized);
        EXPECT_TRUE(same_bits(dp::test::as_mat(result.cube), dp::test::as_mat(expected.cube)));
        EXPECT_TRUE(same_bits(dp::test::as_mat(result.info), dp::test::as_mat(expected.info)));
    }
}

// 3 raw depths, 3 cube types and 2 choices of raw info make 18 tests.
INSTANTIATE_TEST_SUITE_P(Lut, GpuAgainstCpu,
                         ::testing::Combine(::testing::Values(CV_8U, CV_16U, CV_32F),
                                            ::testing::Values(Type::UInt8, Type::UInt16, Type::Float),
                                            ::testing::Bool()),
                         [](const auto& row) {
                             // Test names may hold letters, digits and underscores and must be
                             // unique, so each parameter adds its own part: a 16-bit frame, a
                             // float cube and raw info give raw16_cubefloat_prepared.
                             const int depth = std::get<0>(row.param);
                             const Type cube = std::get<1>(row.param);
                             return std::string(depth == CV_8U    ? "raw8"
                                                : depth == CV_16U ? "raw16"
                                                                  : "rawfloat") +
                                    (cube == Type::UInt8    ? "_cube8"
                                     : cube == Type::UInt16 ? "_cube16"
                                                            : "_cubefloat") +
                                    (std::get<2>(row.param) ? "_prepared" : "");
                         });

TEST(GpuLutProcessor, FloatFrameAsRawGivesSixteenBits)
{
    if (!gpu_route())
        GTEST_SKIP() << "host route: no device";
    // A single voxel that reads pixel (1, 1) with weight 1, so the value before conversion is 10.4
    // and the 16-bit cube holds 10. AsRaw on a float frame doesn't give a float cube.
    const auto result = gd::GpuLutProcessor().process(frozen(cv::Mat(2, 2, CV_32FC1, cv::Scalar(10.4))),
                                                      lut_of({{1, 1, 1, 0, 0, 0}}, 1, 1, 1), dc::offsets(), Type::AsRaw,
                                                      std::nullopt);
    // Has to hold before the next line reads the cube as 16-bit words; with another element type
    // at() would misread the memory.
    ASSERT_NE(std::dynamic_pointer_cast<hd::GenericData<unsigned short>>(result.cube), nullptr);
    EXPECT_EQ(dp::test::as_mat(result.cube).at<std::uint16_t>(0, 0), 10);
    EXPECT_EQ(dp::test::as_mat(result.info).at<std::uint16_t>(0, 0), 0);
}

// The manager on a synthetic calibration: the GPU processor where CUDA is used, the same cube as the host processor.
TEST(GpuLutProcessor, ManagerOnTheSyntheticCalibration)
{
    // Runs on both routes. Without a device the two managers both use the host processor, and the
    // test then checks the fallback and the log text.
    const auto parameters = synth::rectangular_delvane_parameters();
    const auto records = synth::make_delvane_records(parameters);
    const dc::lensCalib lens(records.lens);
    const dc::homography homography(records.homography);
    const dc::dispersion dispersion(records.dispersion, homography, lens,
                                    std::make_shared<std::vector<unsigned>>(synth::wavelengths(parameters)),
                                    records.channel_offsets);
    const dc::offsets factory(records.channel_offsets, std::nullopt, 1.0, true, std::nullopt, 1000.0);
    // The managers report their processor at info level, so the level has to admit that before
    // they are constructed.
    halvex::set_global_loglevel(halvex::common::level::debug);
    const halvex::test::scoped_recording_sink sink;
    dp::LutManager gpu(records.lens, records.homography, dispersion, factory, static_cast<dp::LutProcessorType>(17));
    // Looks at the latest info text, so it must follow the construction directly. After the second
    // manager the last text would be that one's.
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::info).back(),
              gpu_route() ? "LutManager is using GpuLutProcessor." : "LutManager is using CpuLutProcessor.");
    dp::LutManager cpu(records.lens, records.homography, dispersion, factory, static_cast<dp::LutProcessorType>(5));
    // This type selects the host processor on either route, which makes this manager the yardstick
    // for the other.
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::info).back(), "LutManager is using CpuLutProcessor.");

    synth::RawFrameOptions options;
    options.saturated_pixels = {{3, 4}, {20, 9}};
    const auto raw = frozen(synth::make_raw_frame(parameters, options));
    for (const Type type : {Type::AsRaw, Type::Float}) {
        const auto a = gpu.cubalize(raw, factory, dispersion, type, std::nullopt);
        const auto b = cpu.cubalize(raw, factory, dispersion, type, std::nullopt);
        // Shows that the work went where the log text said: device memory from the GPU processor,
        // host memory otherwise.
        EXPECT_EQ(a.cube->getMemoryType(), gpu_route() ? hd::CudaOptimized : hd::Host);
        EXPECT_TRUE(same_bits(dp::test::as_mat(a.cube), dp::test::as_mat(b.cube)));
        EXPECT_TRUE(same_bits(dp::test::as_mat(a.info), dp::test::as_mat(b.info)));
    }
}

// ---- the order of the work on the streams

std::vector<std::string> kernels_on(cudaStream_t stream)
{
    // Keeps the stream's own order, so back() is the kernel queued last. Kernels queued before the
    // launch under test are listed as well.
    std::vector<std::string> names;
    for (const auto& op : halvex_cuda::stream_operations(stream))
        if (op.kind == halvex_cuda::operation_kind::kernel)
            names.push_back(op.name);
    return names;
}

bool names(const std::string& name, const char* kernel)
{
    // Searches for a part of the name, so the recorded name may carry more than the plain kernel
    // name.
    return name.find(kernel) != std::string::npos;
}

/// Holds the event pool's worker until opened (or, should a test end early, until destroyed). The worker waits on
/// the events handed back to it one after another, and waiting on one runs the work queued before it: an event
/// behind this gate, on a stream of its own, stops the worker there, while the launcher's own waits never meet it.
struct event_pool_gate {
    std::promise<void> opening;
    // Must be declared after opening: members are initialised in the order of their declaration,
    // and this one takes its future from the promise.
    std::shared_future<void> opened = opening.get_future().share();
    // A promise can be fulfilled once, and a second set_value throws. The test opens the gate and
    // the destructor does so again, so open() has to remember.
    bool is_open = false;
    cudaStream_t held = nullptr;
    cudaStream_t waiting = nullptr;

    // A function of its own and not a constructor, because the ASSERT macros return from the
    // function and need it to return void. A failure here ends just this function, so the caller
    // wraps the call in ASSERT_NO_FATAL_FAILURE.
    void hold()
    {
        ASSERT_EQ(cudaStreamCreate(&held), cudaSuccess);
        ASSERT_EQ(cudaStreamCreate(&waiting), cudaSuccess);
        // Hands the gate's own address to the queue, so the gate must stay in place until pass has
        // run.
        ASSERT_EQ(cudaLaunchHostFunc(held, &event_pool_gate::pass, this), cudaSuccess);
        // Makes the second stream wait for the blocked one. The event used for it goes back to the
        // pool, where the worker then gets stuck on it.
        halvex::cuda::data::MemoryCudaOptimized::wait_for_stream(waiting, held);
    }
    void open()
    {
        if (!is_open) {
            is_open = true;
            opening.set_value();
        }
    }
    // The order matters: open first, or the synchronisation would sit in pass until its time
    // limit; then wait for the queue to drain; then destroy the streams.
    ~event_pool_gate()
    {
        open();
        (void)cudaDeviceSynchronize();  // nothing still queued may call pass on a gate that is gone
        // A stream is still null if hold() failed before creating it.
        for (cudaStream_t stream : {waiting, held})
            if (stream != nullptr)
                (void)cudaStreamDestroy(stream);
    }
    /// Queued with cudaLaunchHostFunc; the bound only keeps a failed test from hanging.
    static void pass(void* gate)
    {
        (void)static_cast<event_pool_gate*>(gate)->opened.wait_for(std::chrono::minutes(2));
    }
};

TEST(GpuLutProcessor, QueuesWithoutWaitingAndTheReductionWaitsForTheCube)
{
    if (!gpu_route())
        GTEST_SKIP() << "host route: no device";
    // Deferred work stays in the streams' queues, where the checks below can list it and see that
    // it hasn't run.
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    const RandomInputs in(CV_16U, 5);
    const hd_ptr raw = frozen(in.raw);  // host memory: moved to the device by the call
    const hd_ptr lut = lut_of(in.lut, RandomInputs::columns, RandomInputs::rows, RandomInputs::channels);
    std::shared_ptr<hd::IGenericData> cube = hd::GenericData<unsigned short>::create(
        RandomInputs::rows, RandomInputs::columns, RandomInputs::channels,
        hd::MemoryFactory::FactoryArgs{hd::CudaOptimized});
    std::shared_ptr<hd::IGenericData> info = hd::GenericData<unsigned short>::create(
        RandomInputs::rows, RandomInputs::columns, 1,
        hd::MemoryFactory::FactoryArgs{hd::CudaOptimized, std::nullopt, true});
    const cudaStream_t cube_stream = cube->get_cuda_stream();
    const cudaStream_t info_stream = info->get_cuda_stream();
    // On one shared stream the order would follow by itself, and looking for a record and a wait
    // would prove nothing.
    ASSERT_NE(cube_stream, info_stream);
    // The event pool's worker waits on the events the launcher hands back, and so would run queued work in the
    // background: it is held until the checks below are done.
    event_pool_gate gate;
    ASSERT_NO_FATAL_FAILURE(gate.hold());
    // Creating the buffers may already have queued operations. The searches below start after
    // these counts, so an older record or wait can't pass for the launcher's.
    const std::size_t cube_before = halvex_cuda::stream_operations(cube_stream).size();
    const std::size_t info_before = halvex_cuda::stream_operations(info_stream).size();

    gd::cudaCubalize(cube, info, raw, lut, std::nullopt);
    EXPECT_EQ(raw->getMemoryType(), hd::CudaOptimized) << "a host frame is moved, not refused";

    const auto on_cube = halvex_cuda::stream_operations(cube_stream);
    const auto on_info = halvex_cuda::stream_operations(info_stream);
    // Exactly one kernel on the cube's stream, while on the info layer's stream others may come
    // first and just the last one is named.
    ASSERT_EQ(kernels_on(cube_stream).size(), 1u);
    EXPECT_TRUE(names(kernels_on(cube_stream)[0], "cubalizeKernel"));
    ASSERT_FALSE(kernels_on(info_stream).empty());
    EXPECT_TRUE(names(kernels_on(info_stream).back(), "reduceInfoLayerKernel"));
    // The cube's stream records after its kernel, and the info layer's stream waits for it before the reduction.
    const auto kernel = std::find_if(on_cube.begin() + static_cast<long>(cube_before), on_cube.end(),
                                     [](const auto& op) { return op.kind == halvex_cuda::operation_kind::kernel; });
    ASSERT_NE(kernel, on_cube.end());
    // Searches from the kernel onwards: a record placed ahead of it would let the reduction start
    // before the cube is done.
    EXPECT_NE(std::find_if(kernel, on_cube.end(),
                           [](const auto& op) { return op.kind == halvex_cuda::operation_kind::event_record; }),
              on_cube.end());
    // The first wait queued since the launch; the reduction must be found behind it.
    const auto wait = std::find_if(on_info.begin() + static_cast<long>(info_before), on_info.end(),
                                   [](const auto& op) { return op.kind == halvex_cuda::operation_kind::event_wait; });
    ASSERT_NE(wait, on_info.end());
    EXPECT_TRUE(std::any_of(wait, on_info.end(), [](const auto& op) {
        return op.kind == halvex_cuda::operation_kind::kernel && names(op.name, "reduceInfoLayerKernel");
    }));

    // Nothing has run yet: the launcher returned with its work queued, and the info layer is still all zero.
    std::vector<std::uint16_t> peeked(RandomInputs::columns * RandomInputs::rows, 0xFFFF);
    auto* typed_info = dynamic_cast<hd::GenericData<unsigned short>*>(info.get());
    // Reads the device memory without running what is queued. The 54 words were filled with
    // 0xFFFF, so the zeros found next come from the device and not from an untouched vector.
    ASSERT_TRUE(halvex_cuda::peek_device_bytes(peeked.data(), typed_info->memory()->get_const_device(),
                                               peeked.size() * sizeof(std::uint16_t)));
    EXPECT_TRUE(std::all_of(peeked.begin(), peeked.end(), [](std::uint16_t word) { return word == 0; }));
    // Not before the peek: once open, the worker may run the queued work and fill the info layer.
    gate.open();

    // A reader through the host accessor sees the results.
    auto cpu_cube = hd::GenericData<unsigned short>::create(RandomInputs::rows, RandomInputs::columns,
                                                            RandomInputs::channels, host);
    auto cpu_info = hd::GenericData<unsigned short>::create(RandomInputs::rows, RandomInputs::columns, 1, host);
    // Starts from zero like the device's info layer, so that leftover memory can't make the two
    // differ.
    cpu_info->_getMatHeader().setTo(cv::Scalar(0));
    // Takes the same raw pointer, whose frame the launcher has moved to the device by now, so the
    // host processor works from that as well.
    dp::CpuLutProcessor().cubalize(cpu_cube, cpu_info, raw, lut, std::nullopt);
    EXPECT_TRUE(same_bits(cube->getMatCopy(), cpu_cube->getMatCopy()));
    EXPECT_TRUE(same_bits(info->getMatCopy(), cpu_info->getMatCopy()));
    // Two empty info layers would also be equal; this makes sure that the comparison above had
    // flags to compare.
    EXPECT_GT(cv::countNonZero(info->getMatCopy()), 0) << "the frame has saturated pixels";
}
}  // namespace
}  // namespace gpu_lut_processor_test
