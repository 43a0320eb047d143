/*
 * Turns one KetraneParameters into a calibration XML text and raw frames that fit it, so that a
 * cube made from them can be checked against a closed formula. The line geometry is computed and
 * validated in segments(); asspix_table prints it, fill_product stores that text among the product
 * properties, and the document functions wrap the product. make_ketrane_measurement paints the
 * frame without looking at the segments, and ketrane_ramp_value restates the geometry as a
 * formula. Only the parameters connect them: pass the same values to each, and change segments()
 * and ketrane_ramp_value together.
 */
#include "ketrane_synth.hpp"

#include "synth_document.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/product_data.hpp>

namespace halvex::tools::synth {
namespace ketrane_synth_detail {
namespace {
// One line: start and end as (frame line, position), counted from 0.
struct Segment {
    std::uint32_t line;
    // The larger of the two positions: band 0 lies at start, the last band at end.
    std::uint32_t start;
    std::uint32_t end;
};

// Line 0 is the filler: it lies on the frame's last pixel, its location beyond every grid point. Lines 1 to grid²
// end on grid point (r, c) = ((k - 1) / grid, (k - 1) % grid); the rest end half a step off a grid point.
std::vector<Segment> segments(const KetraneParameters& p)
{
    const std::uint32_t points = p.grid * p.grid;
    // Guards the unsigned arithmetic below: grid 0 would divide by zero, bands 0 would wrap bands
    // - 1, and shift 0 would wrap the first coordinate.
    if (p.grid == 0 || p.bands == 0 || p.width == 0 || p.lines < points + 1 || p.step == 0 || p.shift == 0)
        throw std::invalid_argument("a Ketrane calibration needs a grid, bands, a window and one line per grid point");
    // Distance from the first band to the last: 5 bands 2 pixels apart span 8 pixels, not 10.
    const std::uint32_t length = p.band_spacing * (p.bands - 1);
    const std::uint32_t h = p.width / 2;
    std::vector<Segment> out{{p.frame_lines - 1, p.frame_positions - 1, p.frame_positions - 1}};
    for (std::uint32_t k = 1; k < p.lines; ++k) {
        // Numbers past grid² start again at grid point 0, now with the offset. With the default
        // grid 16, step 8 and shift 4, k = 257 gives g = 0 and off = 4, so line and end are both
        // 7, midway between the grid points at 3 and 11.
        const std::uint32_t g = (k - 1) % points;
        const std::uint32_t off = k > points ? p.step / 2 : 0;
        const std::uint32_t line = p.shift + p.step * (g % p.grid) - 1 + off;
        const std::uint32_t end = p.shift + p.step * (g / p.grid) - 1 + off;
        // The window takes h frame lines on either side and the start lies `length` positions
        // above the end; both must stay inside the frame. The lower side is compared as line < h
        // because line - h would wrap.
        if (line < h || line + h >= p.frame_lines || end + length >= p.frame_positions)
            throw std::invalid_argument("the lines do not fit the frame");
        out.push_back({line, end + length, end});
    }
    return out;
}

// Building the "Asspix" value runs segments(), so a geometry that does not fit throws from here
// and from both document functions.
void fill_product(pugi::xml_node product, const KetraneParameters& p)
{
    product.append_attribute("plugin") = "KX407";
    product.append_attribute("displayName") = p.display_name.c_str();
    product.append_attribute("calibration_date") = "2026-01-15";
    const auto n = [](auto v) { return std::to_string(v); };
    const std::vector<std::pair<std::string, std::string>> properties{
        {"resolution_raw_y", n(p.frame_positions)},
        {"resolution_raw_x", n(p.frame_lines)},
        {"serialNumber", p.serial_number},
        {"PanDeviceID", "simcam1"},
        {"ExposedBitDepth", n(p.bit_depth)},
        {"PanChannelID", p.pan_channel_id},
        {"SpecDeviceID", "simcam0"},
        {"SpecChannelID", p.channel_id},
        {"PanShiftX", "0"},
        {"PanShiftY", "0"},
        {"SpecShiftX", n(p.shift)},
        {"SpecShiftY", n(p.shift)},
        {"PanSizeX", n(p.pan_size)},
        {"PanSizeY", n(p.pan_size)},
        {"SpecResolutionX", n(p.grid)},
        {"SpecResolutionY", n(p.grid)},
        {"SpecMaxDist", n(p.max_distance)},
        {"SpecMaxPoints", n(p.max_points)},
        {"SpecStepSize", n(p.step)},
        {"SpecRotation", "0"},
        {"CubeFlipX", "false"},
        {"CubeFlipY", "false"},
        {"CubeRotation", "rot0"},
        {"SpecWidth", n(p.width)},
        {"Asspix", asspix_table(p)},
        {"Disp", disp_table(p)},
        {"MaxStdWhite", "100"},
        {"MaxMeanDark", "200"},
        {"CalibExceptionsCount", "0"},
        {"MaxOverIlluminated", n(p.max_over_illuminated)},
    };
    for (const auto& [id, value] : properties)
        add_property(product, id, value);
    // Applied after the defaults and in order, so an override wins over the value computed from p,
    // and the last of several for one id decides.
    for (const auto& [id, value] : p.overrides) {
        auto existing = product.find_child_by_attribute("property", "id", id.c_str());
        if (!value) {
            // For an id that is not there `existing` is an empty node and remove_child does
            // nothing, so removing an absent property is no error.
            product.remove_child(existing);
        } else if (existing) {
            existing.attribute("value") = value->c_str();
        } else {
            add_property(product, id, *value);
        }
    }
}

// The trigger is addressed to simcam0, the id that "SpecDeviceID" names and
// ketrane_calibration_document gives its camera; the three have to change together.
void add_mode(pugi::xml_node operation, const char* name, const std::vector<const char*>& capabilities,
              const char* trigger)
{
    auto mode = operation.append_child("mode");
    mode.append_attribute("name") = name;
    for (const char* capability : capabilities)
        mode.append_child("capability").text() = capability;
    auto set = mode.append_child("script").append_child("acquisition_setTriggerMode");
    set.append_attribute("deviceID") = "simcam0";
    set.append_attribute("value") = trigger;
}
}  // namespace
}  // namespace ketrane_synth_detail

KetraneParameters small_ketrane_parameters()
{
    KetraneParameters p;
    p.frame_positions = 64;
    p.frame_lines = 48;
    p.grid = 4;
    p.bands = 5;
    // 4 * 4 + 1, the fewest that segments() accepts: the filler and one line per grid point. With
    // no extra lines half a step off, max_distance may exceed step / 2 here.
    p.lines = 17;
    p.width = 3;
    p.max_points = 3;
    p.max_distance = 8;
    p.step = 10;
    p.shift = 5;
    p.band_spacing = 2;
    p.wl_first_nm = 500;
    p.wl_step_nm = 10;
    // The largest ramp value is 47 * 64 + 63 = 3071, which still fits the default bit depth of 12
    // (at most 4095).
    p.line_gain = 64;
    p.position_gain = 1;
    p.pan_size = 4;
    return p;
}

std::string asspix_table(const KetraneParameters& p)
{
    std::ostringstream out;
    for (const ketrane_synth_detail::Segment& s : ketrane_synth_detail::segments(p)) {
        // Counted from 1: (position, line, scale), then the end point (position, line, unused).
        out << s.start + 1 << ";" << s.line + 1 << ";" << p.band_spacing << "\n";
        out << s.end + 1 << ";" << s.line + 1 << ";0\n";
    }
    return out.str();
}

std::string disp_table(const KetraneParameters& p)
{
    std::ostringstream out;
    // The second column counts bands, not pixels; multiplied by the scale in the "Asspix" start
    // row it gives the pixel offset from the start. The small camera's rows begin "0.5;0" and
    // "0.51;1".
    for (std::uint32_t j = 0; j < p.bands; ++j)
        out << (p.wl_first_nm + j * p.wl_step_nm) / 1000.0 << ";" << j << "\n";
    return out.str();
}

std::vector<std::uint32_t> ketrane_wavelengths(const KetraneParameters& p)
{
    std::vector<std::uint32_t> out;
    // The same formula as in disp_table, left in nanometres; the two must agree. The small camera
    // gives 500, 510, 520, 530 and 540.
    for (std::uint32_t j = 0; j < p.bands; ++j)
        out.push_back(p.wl_first_nm + j * p.wl_step_nm);
    return out;
}

std::string ketrane_product_document(const KetraneParameters& p)
{
    pugi::xml_document document;
    ketrane_synth_detail::fill_product(document.append_child("configuration").append_child("product"), p);
    return document_text(document);
}

std::string ketrane_calibration_document(const KetraneParameters& p)
{
    pugi::xml_document document;
    auto configuration = document.append_child("configuration");
    ketrane_synth_detail::fill_product(configuration.append_child("product"), p);
    add_simcam_device(configuration, "simcam0", "Simulated KX407 Sensor", true, p.frame_positions, p.channel_id);
    auto operation = configuration.append_child("operation");
    operation.append_child("start").append_attribute("mode") = "Software";
    ketrane_synth_detail::add_mode(operation, "Software",
                                   {"ACQUISITION_CAPTURE", "ACQUISITION_SNAPSHOT", "PROCESSING_CUBE_RAW",
                                    "PROCESSING_CUBE_DARKSUBTRACT", "PROCESSING_CUBE_REF",
                                    "PROCESSING_CUBE_SPECTRALRADIANCE", "PROCESSING_SET_DARK", "PROCESSING_SET_WHITE"},
                                   "Software");
    // write_references in sample_files.cpp looks for the PROCESSING_SET_ capabilities in the mode
    // of this name, so one dropped here also drops its reference from the installed sample.
    ketrane_synth_detail::add_mode(operation, "Internal",
                                   {"ACQUISITION_CONTINUOUS", "PROCESSING_CUBE_RAW", "PROCESSING_SET_WHITE",
                                    "PROCESSING_SET_DARK", "PROCESSING_SET_SPRADCALIB"},
                                   "InternalClock");
    return document_text(document);
}

void write_ketrane_calibration(const KetraneParameters& p, const std::filesystem::path& directory)
{
    write_init_xml(ketrane_calibration_document(p), directory);
}

std::shared_ptr<data::Measurement> make_ketrane_measurement(const KetraneParameters& p,
                                                            const KetraneFrameOptions& options)
{
    cv::Mat frame(static_cast<int>(p.frame_lines), static_cast<int>(p.frame_positions), CV_16UC1);
    // Rows are frame lines and columns are positions. The ramp is cut to 16 bits, so gains that
    // push the last pixel past 65535 would wrap and no longer match ketrane_ramp_value.
    for (int a = 0; a < frame.rows; ++a)
        for (int q = 0; q < frame.cols; ++q)
            frame.at<std::uint16_t>(a, q) = options.flat_value
                                                ? *options.flat_value
                                                : static_cast<std::uint16_t>(a * p.line_gain + q * p.position_gain);
    using time_point = data::Measurement::time_point;
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto measurement = std::make_shared<data::Measurement>(
        "", "kx407_synth", options.integration_time_ms, nullptr,
        std::make_shared<const data::ProductData>(p.display_name, p.serial_number), time_point(now), time_point(),
        "init.xml", nullptr, std::nullopt, std::nullopt, std::nullopt, "", "", "", 0, 0, 1, 0,
        data::Measurement::capabilities_t{}, false, data::OperatingMode::Software, std::nullopt);
    measurement->addDataElement(p.channel_id, {data::genericdata_from_mat(frame, false)});
    // Any other pan_bits value, not just 0, leaves the pan frame out.
    if (options.pan_bits == 8 || options.pan_bits == 16) {
        const int side = static_cast<int>(2 * p.pan_size);
        // OpenCV saturates the fill value to the element type, so an 8-bit pan frame holds 255 for
        // a larger pan_value.
        const cv::Mat pan(side, side, options.pan_bits == 8 ? CV_8UC1 : CV_16UC1, cv::Scalar(options.pan_value));
        measurement->addDataElement(p.pan_channel_id, {data::genericdata_from_mat(pan, false)});
    }
    return measurement;
}

double ketrane_ramp_value(const KetraneParameters& p, std::uint32_t r, std::uint32_t c, std::uint32_t j)
{
    const double line = p.shift + p.step * c - 1.0;
    const double position = p.shift + p.step * r - 1.0 + p.band_spacing * (p.bands - 1.0 - j);
    return line * p.line_gain + position * p.position_gain;
}
}  // namespace halvex::tools::synth
