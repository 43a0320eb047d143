// The synthetic Delvane calibrations: every record in the document reads back as the generator made it and keeps
// the generator's rules, raw measurements hold what was asked, and the build-made sample opens as a calibration.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include <halvex/common/csv.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/embedded_chunk.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lattice_calib.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/test/temp_directory.hpp>

#include "delvane_synth.hpp"
#include "test_calibrations.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace synth = halvex::tools::synth;

// One row of the parameterised tests. The name becomes part of the test name, so GoogleTest needs
// it unique and made of letters, digits and underscores.
struct Camera {
    const char* name;
    synth::DelvaneParameters parameters;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Camera.
// Without it a failing test would print the bytes of the struct instead of the name.
void PrintTo(const Camera& row, std::ostream* out)
{
    *out << row.name;
}

// Starts from the default parameters and lets `change` set what differs. A plain function pointer
// is enough because the lambdas below capture nothing.
Camera camera(const char* name, void (*change)(synth::DelvaneParameters&))
{
    Camera row{name, {}};
    change(row.parameters);
    return row;
}

// The rows between them cover both branches of each condition in expect_document_matches: either
// map mode, lattice and pan sensor present or absent, offsets left out, held in the attribute or
// held as element text.
const std::vector<Camera> cameras{
    camera("sample", [](synth::DelvaneParameters&) {}),
    camera("map_mode_1_list_mild_lens_no_offsets",
           [](synth::DelvaneParameters& p) {
               // This mode stores a sensitivity map the size of the sensor instead of the
               // per-channel positions and filter wavelengths.
               p.map_mode = 1;
               p.wavelength_form = synth::WavelengthForm::list;
               p.lens_k1 = 0.05;
               p.factory_offsets = false;
           }),
    camera("pan_lattice_delta_list_offsets_as_text",
           [](synth::DelvaneParameters& p) {
               // A 150 x 150 sensor in a 3 x 2 grid gives channel regions of 50 x 75 pixels. The
               // 40 x 30 target has to fit inside one of them, which the document check below
               // requires.
               p.sensor = {150, 150};
               p.roi_grid = {3, 2};
               p.target = {40, 30};
               p.wl_min = 500;
               p.wl_max = 700;
               p.wl_step = 40;
               p.wavelength_form = synth::WavelengthForm::delta_list;
               p.pan_sensor = true;
               p.lattice = true;
               p.offsets_as_element_text = true;
           }),
};

// A property that does not exist comes back as a null node, on which pugixml allows further calls.
// Absence is therefore tested with empty() on this result.
pugi::xml_node property(const pugi::xml_node& product, const char* id)
{
    return product.find_child_by_attribute("property", "id", id);
}

// Returns an empty string both for a missing property and for an empty value, so it cannot tell
// the two apart.
std::string value(const pugi::xml_node& product, const char* id)
{
    return property(product, id).attribute("value").value();
}

// The text of a table property: its value, or its element text when the value is empty.
std::vector<double> table(const pugi::xml_node& product, const char* id)
{
    const auto node = property(product, id);
    std::string text = node.attribute("value").value();
    if (text.empty())
        text = node.text().get();
    // Both counts are read back after the call. The values come row by row, so with two columns
    // entry 2j is the x and entry 2j + 1 the y of channel j.
    int columns = -1;
    int rows = -1;
    const auto values = halvex::common::loadCSV<double>(text, columns, rows, ';');
    EXPECT_EQ(columns, 2) << id;
    return {values.get(), values.get() + columns * rows};
}

// Reads a list such as "500;540;580" as {500, 540, 580}. A piece that does not start with a number
// makes stoul throw, which fails the test.
std::vector<unsigned> numbers(const std::string& text)
{
    std::vector<unsigned> out;
    for (const auto& piece : halvex::common::split(text, ';'))
        out.push_back(static_cast<unsigned>(std::stoul(piece)));
    return out;
}

// Size and type are compared first because cv::norm raises an error on matrices that differ in
// either. Two empty matrices count as equal without calling it. A norm of exactly 0 means no
// element changed.
bool same(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

void expect_same(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b)
{
    // Stops this helper before the loop could index past the shorter list. As a fatal assertion it
    // returns only from this function, so the caller's checks go on.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE(same(a[i], b[i])) << i;
}

// Reads the version from the encoded record itself, which sits in the first child of the property,
// because the loaded data types do not show it to this test.
std::string chunk_version(const pugi::xml_node& product, const char* id)
{
    const auto storage = dc::load_encoded_via_file(property(product, id).first_child());
    return static_cast<std::string>((*storage)["version"]);
}

// Reads every record of the product node back and checks it against the generator's records and rules.
void expect_document_matches(const std::string& text, const synth::DelvaneParameters& p)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(text.c_str()));
    const auto configuration = document.child("configuration");
    const auto product = configuration.child("product");
    // The records are generated a second time here, so the comparison holds only while the
    // generator gives the same records for the same parameters.
    const auto made = synth::make_delvane_records(p);
    EXPECT_STREQ(product.attribute("plugin").value(), "Delvane1");
    EXPECT_EQ(value(product, "channelId"), p.channel_id);

    const dc::lensCalib::data lens(property(product, "lensCalibration").first_child());
    EXPECT_EQ(lens.u, made.lens.u);
    EXPECT_EQ(lens.v, made.lens.v);
    EXPECT_EQ(lens.roi, made.lens.roi);
    expect_same(lens.intrinsics, made.lens.intrinsics);
    expect_same(lens.distcoeff, made.lens.distcoeff);
    const int channels = p.roi_grid.area();
    ASSERT_EQ(lens.roi.size(), static_cast<std::size_t>(channels));
    EXPECT_EQ(lens.distcoeff.size(), lens.roi.size());
    // The first distortion coefficient is compared exactly, as are the other numbers of the lens,
    // so the encoding has to keep doubles without rounding.
    EXPECT_EQ(lens.distcoeff[0].at<double>(0), p.lens_k1);
    for (int j = 0; j < channels; ++j) {
        // Channels are numbered row by row. In the 3 x 2 grid channel 4 has u = 4 % 3 = 1 and v =
        // 4 / 3 = 1, the middle of the second row.
        EXPECT_EQ(lens.u[j], j % p.roi_grid.width);
        EXPECT_EQ(lens.v[j], j / p.roi_grid.width);
    }
    // The integer divisions drop pixels that do not fill a whole channel. 150 pixels in 3 columns
    // stay 150, while 4 columns would use only 37 * 4 = 148.
    EXPECT_EQ(dc::lensCalib(lens).get_min_img_size(),
              std::make_pair(double(p.sensor.width / p.roi_grid.width * p.roi_grid.width),
                             double(p.sensor.height / p.roi_grid.height * p.roi_grid.height)));

    EXPECT_EQ(chunk_version(product, "homography"), "0.5.0");
    const dc::homography::data h(property(product, "homography").first_child());
    expect_same(h.homographies, made.homography.homographies);
    // With unit scale and a last row of 0 0 1 the matrices neither resize nor apply perspective,
    // so what differs between channels is left to the shift.
    for (const auto& matrix : h.homographies) {
        EXPECT_EQ(matrix.at<double>(0, 0), 1.0);
        EXPECT_EQ(matrix.at<double>(1, 1), 1.0);
        EXPECT_EQ(matrix.at<double>(0, 1), 0.0);
        EXPECT_EQ(cv::Vec3d(matrix.row(2)), cv::Vec3d(0.0, 0.0, 1.0));
    }
    EXPECT_EQ(h.target_roi.size(), p.target);
    // The intersection equals the target only if the target lies wholly inside a rectangle of the
    // channel's size at the origin. Its coordinates are thus relative to the channel region, not
    // to the sensor.
    EXPECT_EQ(h.target_roi & cv::Rect(cv::Point(), lens.roi[0].size()), h.target_roi);
    EXPECT_GT(h.square_size, 0.0);
    for (const double d : {h.calib_distance, h.chn_distance, h.displacement_fact, h.displacement_offset,
                           h.calib_distanceY, h.chn_distanceY, h.displacement_factY, h.displacement_offsetY})
        EXPECT_GT(d, 0.0);

    const dc::dispersion::data d(property(product, "dispersion").first_child(),
                                 property(product, "badPixelsPos").first_child());
    EXPECT_EQ(d.mapMode, p.map_mode);
    // Each map mode fills its own fields, so the sensor size is read from the map's dimensions in
    // mode 1 and from a stored field otherwise.
    if (p.map_mode == 1) {
        EXPECT_EQ(d.sensitivityData.size(), p.sensor);
        EXPECT_TRUE(same(d.sensitivityData, made.dispersion.sensitivityData));
    } else {
        EXPECT_EQ(d.sensor_size, p.sensor);
        EXPECT_EQ(d.mid, made.dispersion.mid);
        EXPECT_EQ(d.filter_wavelength, made.dispersion.filter_wavelength);
        EXPECT_EQ(d.mid.size(), static_cast<std::size_t>(channels));
    }

    // Compares absence with the parameter, so a lattice that is written without being asked for
    // fails just as a missing one does. The pan records and the factory offsets below are checked
    // in the same way.
    EXPECT_EQ(property(product, "latticeCalibration").empty(), !p.lattice);
    if (p.lattice) {
        const dc::latticeCalib::data lattice(property(product, "latticeCalibration").first_child());
        EXPECT_EQ(lattice.target_roi, h.target_roi.size());
        ASSERT_EQ(lattice.channels.size(), static_cast<std::size_t>(channels));
        EXPECT_EQ(lattice.channels[1].roi, lens.roi[1]);
        EXPECT_EQ(lattice.channels[1].meshTriangles.size(), 2u);
    }

    EXPECT_EQ(property(product, "pan_lensCalibration").empty(), !p.pan_sensor);
    EXPECT_EQ(property(product, "channelIdPan").empty(), !p.pan_sensor);
    if (p.pan_sensor) {
        const dc::lensCalib::data pan_lens(property(product, "pan_lensCalibration").first_child());
        const dc::homography::data pan_h(property(product, "pan_homography").first_child());
        EXPECT_EQ(pan_lens.roi, made.pan_lens->roi);
        EXPECT_EQ(pan_h.target_roi, made.pan_homography->target_roi);
        EXPECT_GT(dc::homography(pan_h).get_squreSize(), h.square_size);
    }

    const auto wavelengths = synth::wavelengths(p);
    EXPECT_EQ(value(product, "wl_min"), std::to_string(p.wl_min));
    EXPECT_EQ(value(product, "wl_max"), std::to_string(p.wl_max));
    // The property "channels" counts cube wavelengths, not lens channels. The sample has 16 of
    // both, 450 to 750 nm by 20 and a 4 x 4 grid, so the numbers alone do not show which is meant.
    EXPECT_EQ(value(product, "channels"), std::to_string(wavelengths.size()));
    if (p.wavelength_form == synth::WavelengthForm::list) {
        EXPECT_EQ(numbers(value(product, "wl_vec")), wavelengths);
    }
    if (p.wavelength_form == synth::WavelengthForm::delta_list) {
        // Each delta counts from wl_min, not from the entry before it: 0, 40, 80 up to 200 on a
        // minimum of 500 give 500, 540, 580 up to 700.
        auto absolute = numbers(value(product, "wl_delta_vec"));
        for (auto& w : absolute)
            w += p.wl_min;
        EXPECT_EQ(absolute, wavelengths);
    }

    EXPECT_EQ(property(product, "FACTORY_DISTANCE_CUBE_OFFSETS").empty(), !p.factory_offsets);
    if (p.factory_offsets) {
        const auto offsets = table(product, "FACTORY_DISTANCE_CUBE_OFFSETS");
        // Two numbers per lens channel, 32 for the 4 x 4 grid. The assertion also keeps the
        // indexing below within the vector.
        ASSERT_EQ(offsets.size(), 2u * channels);
        for (int j = 0; j < channels; ++j) {
            // An exact comparison, so the decimal text in the document must carry enough digits to
            // give back the same double.
            EXPECT_EQ(offsets[2 * j], (*made.channel_offsets)[j].x);
            EXPECT_EQ(offsets[2 * j + 1], (*made.channel_offsets)[j].y);
        }
        // empty() on an attribute means that it does not exist, not that its value is blank. The
        // text form must leave the attribute out altogether.
        EXPECT_EQ(property(product, "FACTORY_DISTANCE_CUBE_OFFSETS").attribute("value").empty(),
                  p.offsets_as_element_text);
        // The pan sensor is a single region, so its table is one row of x and y.
        if (p.pan_sensor) {
            EXPECT_EQ(table(product, "FACTORY_DISTANCE_PAN_OFFSETS").size(), 2u);
        }
    }

    const auto device = configuration.find_child_by_attribute("device", "id", "simcam0");
    EXPECT_STREQ(device.attribute("plugin").value(), "SimCam");
    EXPECT_EQ(value(device, "res_x"), std::to_string(p.sensor.width));
    EXPECT_EQ(std::string(device.child("node").child("channel").attribute("id").value()), p.channel_id);
    // The second camera belongs to the pan sensor and must be missing when there is none.
    const auto pan_device = configuration.find_child_by_attribute("device", "id", "simcam1");
    EXPECT_EQ(pan_device.empty(), !p.pan_sensor);
}

// The parameterised tests run as "Cameras/SyntheticDelvane", so the plain TESTs further down can
// share the name without clashing with this fixture.
class SyntheticDelvane : public ::testing::TestWithParam<Camera> {};
TEST_P(SyntheticDelvane, EveryRecordLoadsBackAsMade)
{
    const halvex::test::temp_directory folder;
    // The subfolder does not exist yet, so this also shows that the writer creates its directory.
    synth::write_delvane_calibration(GetParam().parameters, folder.path() / "calibration");
    std::ifstream in(folder.path() / "calibration" / "init.xml");
    expect_document_matches({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()},
                            GetParam().parameters);
}

TEST_P(SyntheticDelvane, RawMeasurementsHoldFlatRegions)
{
    const auto& p = GetParam().parameters;
    const auto records = synth::make_delvane_records(p);
    // The 16-bit frames hold 12-bit data: a saturated pixel reads 4095, which is 2^12 - 1, and the
    // info item gives a depth of 12. For 8 bits the container and the data agree, with 255 as the
    // top value.
    for (const int bits : {8, 16}) {
        synth::RawFrameOptions options;
        options.bit_depth = bits;
        options.saturated_pixels = {{3, 5}};
        const auto measurement = synth::make_raw_measurement(p, options);
        const auto frame = halvex::data::mat_from_measurement(measurement, p.channel_id);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->type(), bits == 8 ? CV_8U : CV_16U);
        EXPECT_EQ(frame->size(), p.sensor);
        const auto values = synth::channel_values(p, options);
        for (std::size_t j = 0; j < records.lens.roi.size(); ++j) {
            const cv::Rect roi = records.lens.roi[j];
            double low = 0;
            double high = 0;
            // Below the sixth sensor row, clear of the saturated pixel.
            cv::minMaxLoc((*frame)(roi & cv::Rect(0, 6, p.sensor.width, p.sensor.height)), &low, &high);
            EXPECT_EQ(low, values[j]) << j;
            EXPECT_EQ(high, values[j]) << j;
        }
        // The pixel was given as x = 3, y = 5, while at() takes the row first, hence (5, 3).
        EXPECT_EQ(bits == 8 ? double(frame->at<unsigned char>(5, 3)) : double(frame->at<unsigned short>(5, 3)),
                  bits == 8 ? 255.0 : 4095.0);
        const auto info_items = measurement->getData().at(p.channel_id + "_info");
        // The cast gives null when the item has another type, so the pointer is asserted before it
        // is used.
        const auto info = std::dynamic_pointer_cast<const halvex::data::CamDataInfo>(info_items.front());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->bit_depth, bits == 8 ? 8 : 12);
        EXPECT_EQ(info->width, static_cast<std::uint32_t>(p.sensor.width));
        EXPECT_EQ(info->integration_time_ms, options.integration_time_ms);
        EXPECT_EQ(measurement->has_tag(p.pan_channel_id), p.pan_sensor);
    }
}
INSTANTIATE_TEST_SUITE_P(Cameras, SyntheticDelvane, ::testing::ValuesIn(cameras),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SyntheticDelvane, ExpectedVoxelInterpolatesBetweenTheEnclosingChannels)
{
    synth::DelvaneParameters p;
    const auto wavelengths = synth::wavelengths(p);
    const std::size_t channels = static_cast<std::size_t>(p.roi_grid.area());
    // Equal channels give that value everywhere: the two weights add up to one.
    EXPECT_DOUBLE_EQ(synth::expected_voxel(p, std::vector<double>(channels, 321.0), 20, 17, 5), 321.0);
    // Channels valued at their centre wavelength give back the voxel's wavelength, short of the small angle shift.
    std::vector<double> centres;
    // With each channel valued at its own centre wavelength, linear interpolation must return the
    // wavelength asked for. Between centres at 440 and 460, for example, 450 takes half of each
    // and gives 450 again.
    const auto dispersion = synth::make_delvane_records(p).dispersion;
    for (std::size_t j = 0; j < channels; ++j)
        centres.push_back(dispersion.filter_wavelength[j]);
    // Two opposite corners and the middle of the 48 x 48 cube, each over all wavelengths; 47 is
    // the last valid index.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{24, 24}, std::pair{47, 47}}) {
        for (std::size_t k = 0; k < wavelengths.size(); ++k)
            EXPECT_NEAR(synth::expected_voxel(p, centres, x, y, k), wavelengths[k], 1.0) << x << " " << y << " " << k;
    }
    // Valid positions run from 0 to 47, so -1 and 48 are the nearest values outside on either
    // side.
    EXPECT_THROW(synth::expected_voxel(p, centres, -1, 0, 0), std::invalid_argument);
    EXPECT_THROW(synth::expected_voxel(p, centres, 0, 48, 0), std::invalid_argument);
    // The expected value is defined only for a lens without distortion. The position (24, 24) was
    // accepted above, so the exception can come only from the changed coefficient.
    p.lens_k1 = 0.05;
    EXPECT_THROW(synth::expected_voxel(p, centres, 24, 24, 0), std::invalid_argument);
}

TEST(SyntheticDelvane, TheBuildMadeSampleOpensAsACalibration)
{
    const auto init = std::filesystem::path(halvex::test::calibrations::delvane_sample_dir) / "init.xml";
    std::ifstream in(init);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(text.empty()) << init;
    // Compared with the default parameters, so the build has to write the sample from those same
    // defaults. When a default changes, the sample must be made again.
    expect_document_matches(text, synth::DelvaneParameters{});

    const halvex::factory::Calibration calibration(text, text, "delvane1-synth", init.parent_path(), false,
                                                   std::nullopt, std::nullopt);
    EXPECT_EQ(calibration.getProductData()->display_name(), "Delvane1 Synthetic");
    EXPECT_EQ(calibration.getProductData()->serial_number(), "DLV-SYNTH-0001");
    EXPECT_STREQ(calibration.extract_node("product").attribute("plugin").value(), "Delvane1");
    const auto capabilities = calibration.get_capabilities();
    EXPECT_EQ(capabilities.size(), 3u);
    namespace caps = halvex::data::OperatingModeCapabilities;
    // Processing lists what the module offers: raw, dark-subtracted, reflectance and spectral-radiance cubes, dark,
    // white, spectral-radiance and distance references.
    const std::map<std::string, std::set<std::string>> processing{
        {"Software",
         {"PROCESSING_CUBE_RAW", "PROCESSING_CUBE_DARKSUBTRACT", "PROCESSING_CUBE_REF",
          "PROCESSING_CUBE_SPECTRALRADIANCE"}},
        {"Internal",
         {"PROCESSING_SET_DARK", "PROCESSING_SET_WHITE", "PROCESSING_SET_SPRADCALIB", "PROCESSING_SET_DISTANCECALIB"}},
        {"External", {}}};
    // Each mode must offer something, but only codes outside acquisition are compared. "External"
    // expects an empty set there, so whatever it lists has to be acquisition codes.
    for (const auto& [mode, codes] : capabilities) {
        EXPECT_FALSE(codes.empty()) << mode;
        std::set<std::string> listed;
        for (const auto code : codes) {
            // With a start position of 0, rfind can match only at the beginning of the string,
            // which makes this a test for the prefix.
            if (caps::dict2.at(code).rfind("ACQUISITION_", 0) != 0)
                listed.insert(caps::dict2.at(code));
        }
        // A mode name outside the three in the table makes at() throw and so fails the test; with
        // the count of three above, the set of modes is fixed exactly.
        EXPECT_EQ(listed, processing.at(mode)) << mode;
    }
    EXPECT_FALSE(calibration.get_scripts().start_script.empty());
}
}  // namespace
