// Dispersion correction: projected channel images resampled into a cube by the dispersion table.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/test/expect_refusal.hpp>
#include <halvex/test/recording_sink.hpp>

#include "delvane_synth.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace hd = halvex::data;
namespace synth = halvex::tools::synth;

// One pixel, channels with the given centre wavelengths, the cube at the given wavelengths; the models are not
// consulted since the table is made from the wavelength maps first.
class OnePixel {
public:
    // The same maps serve the constructor and the calculation in the body. lens_ and homography_
    // are declared before model_ and are default data, present because the correction call needs
    // them as arguments.
    OnePixel(const std::vector<float>& centres, std::vector<unsigned> lambdas)
        : model_(dc::dispersion::data{}, maps(centres), std::make_shared<std::vector<unsigned>>(std::move(lambdas)),
                 std::nullopt)
    {
        model_.preCalcDispersionCache(std::nullopt, maps(centres));
    }

    // Passes no offsets, like the calculation in the constructor, so the request matches the table
    // made there. The index j ties an image to the wavelength map of the same channel.
    std::shared_ptr<hd::IGenericData> correct(const std::vector<double>& values, int type) const
    {
        std::vector<dc::projected_channel> images;
        for (std::size_t j = 0; j < values.size(); ++j)
            images.push_back({cv::Mat(1, 1, type, cv::Scalar(values[j])), j});
        return model_.correct_dispersion(images, std::nullopt, homography_, lens_, 1.0);
    }

private:
    static std::vector<dc::projected_channel> maps(const std::vector<float>& centres)
    {
        // A map holds the centre wavelength of its channel at each pixel; with one pixel that is a
        // single float.
        std::vector<dc::projected_channel> out;
        for (std::size_t j = 0; j < centres.size(); ++j)
            out.push_back({cv::Mat(1, 1, CV_32F, cv::Scalar(centres[j])), j});
        return out;
    }

    dc::lensCalib lens_{dc::lensCalib::data{}};
    dc::homography homography_{dc::homography::data{}};
    dc::dispersion model_;
};

// The buffer is untyped and the cast is not checked, so T must be the element type of the cube:
// unsigned char for CV_8U, unsigned short for CV_16U and float for CV_32F.
template <typename T>
T voxel(const std::shared_ptr<hd::IGenericData>& cube, std::uint64_t index = 0)
{
    return static_cast<const T*>(cube->get_const_anonymous())[index];
}

// The weights are linear in the distance: for 505 between 500 and 520 the lower channel gets (520
// - 505) / 20 = 0.75. Integer cubes add 0.5 and cut off, so 10.5 becomes 11 and 10.25 becomes 10;
// the float cube keeps the plain sum.
TEST(DispersionCorrection, RoundsHalfUpInIntegerCubes)
{
    const OnePixel half({500, 520}, {510});                                 // weights 0.5 and 0.5
    EXPECT_EQ(voxel<unsigned char>(half.correct({10, 11}, CV_8U)), 11);     // 10.5 + 0.5
    const OnePixel quarter({500, 520}, {505});                              // weights 0.75 and 0.25
    EXPECT_EQ(voxel<unsigned char>(quarter.correct({10, 11}, CV_8U)), 10);  // 10.25 + 0.5
    EXPECT_EQ(voxel<unsigned short>(quarter.correct({1000, 1100}, CV_16U)), 1025);
    EXPECT_FLOAT_EQ(voxel<float>(quarter.correct({1000, 1100}, CV_32F)), 1025.0F);
}

TEST(DispersionCorrection, VoxelWithoutCandidateIsNotANumberOrZero)
{
    // Both centres lie far below 550, so no pair of channels encloses it. Integer types have no
    // not-a-number value, hence the zeros.
    const OnePixel none({0.5F, 0.0F}, {550});
    EXPECT_TRUE(std::isnan(voxel<float>(none.correct({100, 200}, CV_32F))));
    EXPECT_EQ(voxel<unsigned short>(none.correct({100, 200}, CV_16U)), 0);
    EXPECT_EQ(voxel<unsigned char>(none.correct({100, 200}, CV_8U)), 0);
}

TEST(DispersionCorrection, RefusesImagesOfAnotherKind)
{
    halvex::set_global_loglevel(halvex::common::level::debug);
    const OnePixel model({500, 520}, {510});
    // Created after the model, so the log holds nothing from making the table and can be compared
    // as a whole list.
    const halvex::test::scoped_recording_sink sink;
    halvex::test::expect_refusal<halvex::common::exception_invalid_argument>(
        [&] {
            model.correct({10, 11}, CV_8UC3);
        },
        "invalid argument exception");
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::debug),
              std::vector<std::string>{"bit depth not supported"});
    // This image has one channel, so the refusal rests on the signed depth and not on the channel
    // count.
    EXPECT_THROW(model.correct({10, 11}, CV_16S), halvex::common::exception_invalid_argument);
}

TEST(DispersionCorrection, TableWithoutRecordsGivesAnEmptyCube)
{
    // Without wavelengths the table has no entries. The call still returns a cube object, with no
    // layers and no length, not a null pointer.
    const OnePixel none({500, 520}, {});
    const auto cube = none.correct({10, 11}, CV_16U);
    EXPECT_EQ(cube->getChannels(), 0u);
    EXPECT_EQ(cube->length(), 0u);
}

// The whole road on a small camera: flat channels, lens-corrected and projected with the factory offsets, give the
// interpolation of the two enclosing channels at every voxel, in a cube of 16 columns and 12 rows.
TEST(DispersionCorrection, FlatChannelsGiveTheInterpolatedValue)
{
    const auto parameters = synth::rectangular_delvane_parameters();
    const auto records = synth::make_delvane_records(parameters);
    const dc::lensCalib lens(records.lens);
    const dc::homography homography_model(records.homography);
    const auto lambdas = synth::wavelengths(parameters);
    const dc::dispersion model(records.dispersion, homography_model, lens,
                               std::make_shared<std::vector<unsigned>>(lambdas), records.channel_offsets);
    // One value for each of the four channels, far enough apart that a wrong channel pair or
    // swapped weights would change the result.
    const std::vector<unsigned> values{300, 1000, 1700, 2400};
    synth::RawFrameOptions options;
    options.channel_values = values;
    const cv::Mat frame = synth::make_raw_frame(parameters, options);
    std::vector<dc::projected_channel> projected;
    for (std::uint64_t j = 0; j < 4; ++j)
        projected.push_back(homography_model.project(lens.correct_lens_errors(frame, j),
                                                     cv::Point_<double>((*records.channel_offsets)[j]), 1.0));

    const auto cube = model.correct_dispersion(projected, records.channel_offsets, homography_model, lens, 1.0);
    // The extents are asserted before the loop, since voxel reads by a bare index and would run
    // past the end of a smaller cube.
    ASSERT_EQ(cube->getColumns(), 16u);
    ASSERT_EQ(cube->getRows(), 12u);
    ASSERT_EQ(cube->getChannels(), 8u);
    const std::vector<double> as_double(values.begin(), values.end());
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            for (std::size_t k = 0; k < 8; ++k) {
                const double expected = synth::expected_voxel(parameters, as_double, x, y, k);
                // Wavelengths lie next to each other, then columns, then rows: x = 2, y = 1, k = 3
                // is entry (16 + 2) * 8 + 3 = 147, and the last entry is 1535. Adding 0.5 before
                // the cast repeats the rounding of integer cubes.
                EXPECT_EQ(voxel<unsigned short>(cube, (y * 16 + x) * 8 + k),
                          static_cast<unsigned short>(expected + 0.5))
                    << x << "," << y << "," << k;
            }
}
}  // namespace
