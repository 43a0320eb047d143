// The build-made Delvane sample end to end: a processing context makes raw, dark-subtracted and spectral-radiance
// cubes of generator frames with the Delvane1 module and distance references from a recorded target and from a
// distance, and a capture from the sample's simulated camera becomes a raw cube.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/delvane_common/offsets.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/mods/product.hpp>
#include <halvex/processing/processing_arguments.hpp>
#include <halvex/processing/processing_context.hpp>
#include <halvex/sdk/module_catalog.hpp>

#include "delvane_synth.hpp"
#include "test_calibrations.hpp"

namespace {
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
using namespace std::chrono_literals;

// Opens the sample that the build wrote, with its camera devices only when `with_devices` is set.
// Tests that feed in generator frames pass false; the capture test needs true.
std::shared_ptr<halvex::factory::Calibration> sample(bool with_devices)
{
    // Each test that calls this registers the modules again, so registration has to stand being
    // repeated within one process.
    halvex::sdk::register_all_modules();
    const auto init = std::filesystem::path(halvex::test::calibrations::delvane_sample_dir) / "init.xml";
    std::ifstream in(init);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A missing file does not throw but leaves the text empty. The check is an EXPECT because
    // GoogleTest's fatal assertions cannot be used in a function that returns a value.
    EXPECT_FALSE(text.empty()) << init;
    return std::make_shared<halvex::factory::Calibration>(text, text, "delvane1-synth", init.parent_path(),
                                                          with_devices, std::nullopt, std::nullopt);
}

// A generator measurement of the sample, every channel flat at `value`, taken with `calibration`.
std::shared_ptr<hd::Measurement> flat_measurement(const halvex::factory::Calibration& calibration,
                                                  const synth::DelvaneParameters& p, unsigned value)
{
    synth::RawFrameOptions options;
    // One entry per lens channel: the sample's 4 x 4 grid takes 16 equal values. With all channels
    // equal, interpolating between them gives the same value at every voxel, so the expected cubes
    // need no geometry.
    options.channel_values.assign(static_cast<std::size_t>(p.roi_grid.area()), value);
    options.calibration_id = calibration.getUniqueId();
    options.calibration_date = calibration.getFactoryCalibrationDate();
    return synth::make_raw_measurement(p, options);
}

// Fetches the first item under the cube name. A measurement without that item, or with another
// type there, makes this throw and so fails the test. Callers keep the measurement alive while
// they use the reference.
const hd::Cube& cube_of(const hd::Measurement& m)
{
    return *dynamic_cast<const hd::ProcDataGen&>(*m.getData().at(hd::literals::cube_name).front()).get_const_cube();
}

// The smallest and largest value of every channel together.
std::pair<double, double> value_range(const cv::Mat& cube)
{
    double low = 0.0;
    double high = 0.0;
    // minMaxLoc searches single-channel matrices only, so the wavelengths are laid side by side
    // first: a 48 x 48 cube of 16 wavelengths is searched as 48 rows of 768 values.
    cv::minMaxLoc(cube.reshape(1), &low, &high);
    return {low, high};
}

// Polls a state that has no condition to wait on, with a deadline that fails the test.
bool eventually(const std::function<bool()>& condition)
{
    // The steady clock keeps the deadline independent of changes to the system time. The condition
    // is tested before the deadline, so one that already holds returns at once without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Sets one dark reference of 100, then processes frames of 1100 in different modes through the
// same context, changing only the arguments between the calls.
TEST(DelvaneSample, ProcessingContextMakesRawAndDarkSubtractedCubes)
{
    const auto calibration = sample(false);
    const synth::DelvaneParameters p;
    const auto measurement = [&](unsigned value) { return flat_measurement(*calibration, p, value); };
    halvex::processing::ProcessingContext context(calibration);
    ASSERT_TRUE(context.set_dark(measurement(100)));

    auto raw = measurement(1100);
    context.set_arguments(halvex::processing::ProcessingArguments(hd::CaptureMode::Cube_Raw, false));
    ASSERT_TRUE(context.apply(raw));
    const auto& raw_cube = cube_of(*raw);
    EXPECT_EQ(raw_cube.capture_mode(), hd::CaptureMode::Cube_Raw);
    EXPECT_EQ(*raw_cube.wavelengths_nm(), synth::wavelengths(p));
    const cv::Mat raw_values = raw_cube.data()->to_mat_const();
    EXPECT_EQ(raw_values.size(), p.target);
    // The raw cube keeps 1100 although a dark reference is set, which shows that this mode leaves
    // the dark out. Smallest and largest being equal means every voxel has the value.
    EXPECT_EQ(value_range(raw_values), std::make_pair(1100.0, 1100.0));

    // apply puts the cube into the measurement it is given, so each mode starts from a fresh one
    // and cube_of cannot pick up the cube of an earlier run.
    auto ds = measurement(1100);
    context.set_arguments(halvex::processing::ProcessingArguments(hd::CaptureMode::Cube_DarkSubtract, false));
    ASSERT_TRUE(context.apply(ds));
    const auto& ds_cube = cube_of(*ds);
    EXPECT_EQ(ds_cube.capture_mode(), hd::CaptureMode::Cube_DarkSubtract);
    const cv::Mat ds_values = ds_cube.data()->to_mat_const();
    // 1100 of the frame less 100 of the dark leaves 1000 at every voxel.
    EXPECT_EQ(value_range(ds_values), std::make_pair(1000.0, 1000.0));

    // Not offered by the sample yet.
    context.set_arguments(halvex::processing::ProcessingArguments(hd::CaptureMode::Cube_Reflectance, false));
    auto ref = measurement(1100);
    EXPECT_FALSE(context.apply(ref));
}

// The offsets stored under the distance item names, or with `suffix` "_USED" those a cube was made with.
halvex::delvane_common::offsets offsets_of(const hd::Measurement& m, const std::string& suffix = "")
{
    // Only the first three names take the suffix; the others are the same for stored and used
    // offsets. That lets the test compare a reference's offsets directly with those recorded on a
    // cube or on the white.
    return {&m,
            "DISTANCE_CHANNEL_OFFSETS" + suffix,
            "DISTANCE_ZOOM" + suffix,
            "DISTANCE_PAN_OFFSETS" + suffix,
            "",
            "PAN_DIST_ZOOM",
            "DISTANCE_DATA",
            "OFFSETS_CUBE_INFO_LAYER",
            "OFFSETS_PAN_INFO_LAYER"};
}

// Sets white, dark, radiance and distance references in turn, makes a radiance cube with them,
// then replaces the distance and checks that later results use the new offsets.
TEST(DelvaneSample, SpectralRadianceWithADistanceReferenceAndADistanceFromANumber)
{
    const auto calibration = sample(false);
    const synth::DelvaneParameters p;
    const auto measurement = [&](unsigned value) { return flat_measurement(*calibration, p, value); };
    halvex::processing::ProcessingContext context(calibration);
    ASSERT_TRUE(context.set_white(measurement(3000)));
    ASSERT_TRUE(context.set_dark(measurement(100)));

    // A radiance reference as recorded: its frame, its dark frame and a spectrum linear in the wavelength.
    auto sprad = measurement(2100);
    // The reference carries its own frame of 2100 and its own dark of 100, so its net signal is
    // 2000 whatever dark the context holds.
    sprad->addDataElement("SpRad", {hd::genericdata_from_measurement(sprad, p.channel_id)});
    sprad->addDataElement("SpRadDark", {hd::genericdata_from_measurement(measurement(100), p.channel_id)});
    // The points lie on 0.5 + 0.001 * nm: 400 nm gives 0.9 and 800 nm gives 1.3. Linear
    // interpolation between them is therefore exact, and the cube's range of 450 to 750 nm lies
    // inside the table, so nothing is extrapolated.
    sprad->addDataElement(
        "SpRadCal2", {std::make_shared<const hd::PointSpectrumData>(std::vector<std::uint32_t>{400, 500, 600, 700, 800},
                                                                    std::vector<float>{0.9f, 1.0f, 1.1f, 1.2f, 1.3f})});
    ASSERT_TRUE(context.set_sprad(sprad));

    // A recorded target at 375 mm gives the distance reference.
    auto model = measurement(0);
    // The product computes offsets for 375 mm into `model`. They serve only to draw the target
    // frame below; the reference itself comes from that frame.
    ASSERT_TRUE(calibration->get_product()->calcDistanceCalib(375.0, model));
    auto target = measurement(0);
    const auto model_offsets = offsets_of(*model);
    target->addDataElement(
        p.channel_id,
        {hd::genericdata_from_mat(synth::textured_target_frame(p, *model_offsets.get_cube_offsets()), false)});
    ASSERT_TRUE(context.set_distance_calib(target));
    const auto distance = offsets_of(*context.get_distance_calib(nullptr));
    // Checked before the comparisons below, so that they work on offsets that were really found.
    ASSERT_TRUE(distance);

    auto m = measurement(1100);
    context.set_arguments(halvex::processing::ProcessingArguments(hd::CaptureMode::Cube_SpectralRadiance, false));
    ASSERT_TRUE(context.apply(m));
    const auto& cube = cube_of(*m);
    EXPECT_EQ(cube.capture_mode(), hd::CaptureMode::Cube_SpectralRadiance);
    const cv::Mat values = cube.data()->to_mat_const();
    ASSERT_EQ(values.depth(), CV_32F);
    const auto wavelengths = synth::wavelengths(p);
    ASSERT_EQ(values.channels(), static_cast<int>(wavelengths.size()));
    // (1100 - 100) / (2100 - 100) times the spectrum's 0.5 + 0.001 * nm.
    std::vector<cv::Mat> planes;
    cv::split(values, planes);
    for (std::size_t k = 0; k < wavelengths.size(); ++k) {
        // The frame's net signal of 1000 over the reference's 2000 gives 0.5. At 450 nm the
        // spectrum is 0.95, so the voxel must be 0.475. The white of 3000 has no part in this
        // result.
        const double expected = 0.5 * (0.5 + 0.001 * wavelengths[k]);
        // The infinity norm is the largest deviation in the plane, so a single wrong voxel fails.
        // The limit is relative because the cube holds 32-bit floats: about 4.75e-6 at 450 nm.
        EXPECT_LE(cv::norm(planes[k], cv::Mat(planes[k].size(), CV_32F, cv::Scalar(expected)), cv::NORM_INF),
                  1e-5 * expected)
            << wavelengths[k];
    }
    // The cube records the offsets it was made with under the "_USED" names; they must be those of
    // the reference set above.
    EXPECT_EQ(offsets_of(*m, "_USED"), distance);

    // A distance from a number replaces it and prepares the white again with its offsets.
    const auto fingerprint = context.get_ref_fingerprint();
    ASSERT_TRUE(context.calc_distance_calib(1500.0));
    EXPECT_EQ(context.get_ref_fingerprint(), fingerprint + 1);
    const auto computed = context.get_distance_calib(nullptr);
    EXPECT_EQ(computed->getComment(), "calculated distance: 1500.000000mm");
    const auto at_1500 = offsets_of(*computed);
    EXPECT_EQ(at_1500.get_distance(), 1500.0);
    EXPECT_NE(at_1500, distance);
    // The white was set before any distance reference existed, so finding the new offsets on it
    // shows that it was prepared again.
    EXPECT_EQ(offsets_of(*context.get_white(nullptr), "_USED"), at_1500);

    auto raw = measurement(1100);
    context.set_arguments(halvex::processing::ProcessingArguments(hd::CaptureMode::Cube_Raw, false));
    ASSERT_TRUE(context.apply(raw));
    // A new cube must use the computed distance too, not the one from the recorded target.
    EXPECT_EQ(offsets_of(*raw, "_USED"), at_1500);
}

// Takes the frame from the simulated camera instead of the generator, so the calibration is opened
// with its devices and a separate acquisition context delivers the measurement.
TEST(DelvaneSample, CaptureFromTheSimulatedCameraBecomesARawCube)
{
    const auto calibration = sample(true);
    halvex::acquisition::AcquisitionContext acquisition(calibration);
    // The camera may not be ready when the constructor returns, so the capture waits until the
    // context reports that it is initialised.
    ASSERT_TRUE(eventually([&] { return acquisition.get_isInitialized(); }));
    const auto future = acquisition.capture(false);
    // The bounded wait comes before get(), which would otherwise block for as long as no frame
    // arrives.
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    auto captured = future.get();
    ASSERT_NE(captured, nullptr);

    halvex::processing::ProcessingContext processing(calibration);
    processing.set_arguments(halvex::processing::ProcessingArguments(hd::CaptureMode::Cube_Raw, false));
    ASSERT_TRUE(processing.apply(captured));
    const auto& cube = cube_of(*captured);
    const synth::DelvaneParameters p;
    // Only the cube's shape and its info item are checked, not its values: 48 x 48 pixels and 16
    // wavelengths for the sample's parameters.
    EXPECT_EQ(cube.data()->getColumns(), static_cast<std::uint64_t>(p.target.width));
    EXPECT_EQ(cube.data()->getRows(), static_cast<std::uint64_t>(p.target.height));
    EXPECT_EQ(cube.data()->getChannels(), synth::wavelengths(p).size());
    EXPECT_TRUE(captured->has_tag(hd::literals::cube_info_name));
}
}  // namespace
