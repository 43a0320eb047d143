/*
 * Builds the look-up table of the synthetic Delvane sample and compares its output with two
 * independent references. The records in init.xml become lens, homography, dispersion and offset
 * models, from which the builder makes the table. A generated raw frame is then turned into a cube
 * on the host, and one voxel is printed beside its analytic value. Finally the calibration facade
 * processes the same frame by its forward path and by its table, and the largest difference
 * between the two cubes is printed.
 */
#include "demo_cubalize.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include <halvex/common/csv.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/delvane_common/offsets.hpp>
#include <halvex/delvane_processing/calibration.hpp>
#include <halvex/delvane_processing/cpu_lut_processor.hpp>
#include <halvex/delvane_processing/lut_builder.hpp>
#include <halvex/tools/process_location.hpp>

#include "delvane_synth.hpp"
#include "demo_files.hpp"

namespace halvex::demo {
namespace demo_cubalize_detail {
namespace {
namespace dc = delvane_common;

// Finds the direct `property` child with the given id and throws when it is absent, so callers
// need no check of their own. The returned node is a handle into the document, which has to stay
// alive while it is used.
pugi::xml_node property(const pugi::xml_node& product, const char* id)
{
    const auto node = product.find_child_by_attribute("property", "id", id);
    if (node.empty())
        throw common::exception_corrupted_calibration(to_wmsg(std::string("The sample has no ") + id + "."), 1);
    return node;
}

// Only a missing property throws: as_uint yields 0 when the value attribute is absent or is not a
// number.
unsigned number(const pugi::xml_node& product, const char* id)
{
    return property(product, id).attribute("value").as_uint();
}

// The factory channel offsets: one "x;y" line per channel, as a value or as element text.
std::vector<cv::Point2f> factory_offsets(const pugi::xml_node& product)
{
    const auto node = property(product, "FACTORY_DISTANCE_CUBE_OFFSETS");
    std::string text = node.attribute("value").value();
    if (text.empty())
        text = node.text().get();
    int columns = -1;
    int rows = -1;
    // loadCSV reports the table's size through `columns` and `rows`, and the size is checked
    // before the values are indexed.
    const auto values = common::loadCSV<double>(text, columns, rows, ';');
    if (columns != 2)
        throw common::exception_corrupted_calibration(to_wmsg("The factory offsets are no table of x and y."), 1);
    std::vector<cv::Point2f> out;
    // The values lie row by row in one flat array, so channel i has its x at 2i and its y at 2i +
    // 1; channel 3, for example, uses elements 6 and 7.
    for (int i = 0; i < rows; ++i)
        out.emplace_back(static_cast<float>(values.get()[2 * i]), static_cast<float>(values.get()[2 * i + 1]));
    return out;
}
}  // namespace
}  // namespace demo_cubalize_detail

void show_cubalize(std::ostream& out)
{
    using namespace demo_cubalize_detail;
    const auto init = tools::process_path() / "calibrations" / "delvane1-synth" / "init.xml";
    const std::string text = read_file(init);
    pugi::xml_document document;
    if (!document.load_string(text.c_str()))
        throw common::exception_corrupted_calibration(to_wmsg("Cannot parse " + init.string() + "."), 1);
    // pugixml returns an empty node for a missing child, so a document without a configuration or
    // product fails at the first `property` call below.
    const auto product = document.child("configuration").child("product");

    const dc::lensCalib::data lens_record(property(product, "lensCalibration").first_child());
    const dc::homography::data homography_record(property(product, "homography").first_child());
    const dc::dispersion::data dispersion_record(property(product, "dispersion").first_child(),
                                                 property(product, "badPixelsPos").first_child());
    const std::vector<cv::Point2f> channel_offsets = factory_offsets(product);
    const unsigned wl_min = number(product, "wl_min");
    const unsigned wl_max = number(product, "wl_max");
    const unsigned count = number(product, "channels");
    // There is one interval fewer than there are channels: 450 to 850 nm in 9 channels gives 400 /
    // 8 = 50 nm. The division drops any remainder, and the condition avoids dividing by zero for a
    // single channel.
    const unsigned step = count > 1 ? (wl_max - wl_min) / (count - 1) : 1;

    const dc::lensCalib lens(lens_record);
    const dc::homography homography(homography_record);
    // The dispersion model takes the homography and the lens as inputs, so those two are built
    // first. It gets the same channel offsets as the `offsets` object that goes to the builder,
    // which keeps both in step.
    const dc::dispersion dispersion(dispersion_record, homography, lens, wl_min, wl_max, step, count, channel_offsets);
    const dc::offsets offsets(channel_offsets, std::nullopt, 1.0, true, std::nullopt, -1.0);

    delvane_processing::DelvaneLutBuilder builder(lens_record, homography_record);
    const auto start = std::chrono::steady_clock::now();
    const auto lut = builder.buildLut(offsets, dispersion);
    const auto built = std::chrono::steady_clock::now();
    const auto columns = lut->getColumns();
    const auto rows = lut->getRows();
    const auto channels = lut->getChannels();
    out << "  calibration:  " << init.string() << "\n";
    out << "  table:        " << columns << " x " << rows << " x " << channels << " records of "
        << sizeof(dc::lut_data_t) << " bytes (" << columns * rows * channels * sizeof(dc::lut_data_t) / 1024
        << " KiB), sensor " << builder.get_sensor_size().width << " x " << builder.get_sensor_size().height << "\n";
    out << "  build time:   " << std::chrono::duration<double, std::milli>(built - start).count()
        << " ms (dispersion table included)\n";

    // The sample's own frame: each channel region flat at its value.
    const tools::synth::DelvaneParameters parameters;
    // The defaults have to describe the same synthetic camera as init.xml; otherwise the analytic
    // value further down would belong to another geometry and the comparison would mean nothing.
    const tools::synth::RawFrameOptions options;
    const cv::Mat frame = tools::synth::make_raw_frame(parameters, options);
    const auto raw = data::genericdata_from_mat(frame, false)->freeze();
    // The processor gets the same offsets the table was built for. Float is requested because the
    // voxel is read through ptr<float> below.
    const auto result = delvane_processing::CpuLutProcessor().process(raw, lut->freeze(), offsets,
                                                                      dc::ProcessingDataType::Float, std::nullopt);
    const cv::Mat cube = result.cube->getMatCopy();  // rows x columns, channels interleaved
    const auto values = tools::synth::channel_values(parameters, options);
    const std::vector<double> as_double(values.begin(), values.end());
    // Halving picks a voxel in the middle of the cube, away from its borders; with 8 channels, k
    // is 4, the fifth channel.
    const std::uint64_t x = columns / 2;
    const std::uint64_t y = rows / 2;
    const std::uint64_t k = channels / 2;
    const auto wavelengths = dispersion.get_wavelengths();
    // Channels are interleaved within a row, so pixel x starts at x * channels: with 8 channels, x
    // = 10 and k = 4 give element 84 of row y.
    out << "  voxel (" << x << ", " << y << ") at " << (*wavelengths)[k]
        << " nm: " << cube.ptr<float>(static_cast<int>(y))[x * channels + k] << ", analytic "
        << tools::synth::expected_voxel(parameters, as_double, static_cast<int>(x), static_cast<int>(y),
                                        static_cast<std::size_t>(k))
        << "\n";

    // The sample's facade: the forward path against the table on the same frame, and the model offsets of an object
    // at 1500 mm.
    const delvane_processing::calibration facade(lens_record, homography_record, dispersion_record, wl_min, wl_max,
                                                 step, count, offsets, nullptr, false);
    // The forward path takes two steps: process_no_disp gives an intermediate result, and
    // apply_disp turns its first part into the final cube.
    const auto forward = facade.process_no_disp(frame, offsets);
    cv::Mat forward_cube;
    // Both cubes are converted to 32-bit float because cv::norm needs inputs of the same type, and
    // the table cube is requested as UInt16. Converting keeps the channel count.
    facade.apply_disp(forward.first, offsets)->getMatCopy().convertTo(forward_cube, CV_32F);
    cv::Mat lut_cube;
    facade.cubalize(raw, offsets, dc::ProcessingDataType::UInt16).cube->getMatCopy().convertTo(lut_cube, CV_32F);
    // Leaves out a border one voxel wide on each side, so a 64 x 48 cube is compared over 62 x 46.
    // NORM_INF then gives the single largest absolute difference over the remaining pixels and
    // their channels.
    const cv::Rect interior(1, 1, lut_cube.cols - 2, lut_cube.rows - 2);
    out << "  facade:       largest interior difference forward vs table: "
        << cv::norm(forward_cube(interior), lut_cube(interior), cv::NORM_INF) << "\n";
    const auto at_1500 = facade.generateOffsets(1500.0, 0, 1.0);
    out << "  offsets at 1500 mm (reference channel 0):";
    for (const auto& p : *at_1500.get_cube_offsets())
        out << " (" << p.x << ", " << p.y << ")";
    out << "\n";
}
}  // namespace halvex::demo
