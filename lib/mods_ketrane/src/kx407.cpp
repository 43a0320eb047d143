#include <halvex/mods/ketrane/kx407.hpp>

#include <cmath>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>

#include <halvex/common/calibration_sizes.hpp>
#include <halvex/common/csv.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/types/product_data.hpp>

#include "kx407_impl.hpp"
#include "settings_value.hpp"

namespace halvex::mods::ketrane {
namespace {
namespace px = common::pugixml;
using detail::setting;

// "%Y-%m-%d" as local midnight. An absent or malformed date leaves the calendar record zeroed, which is
// 31 December 1899 local time.
std::chrono::system_clock::time_point calibration_date(const std::string& text)
{
    std::tm parsed{};
    std::tm record{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d", &parsed);
    if (end != nullptr && *end == '\0') {
        record = parsed;
    }
    record.tm_isdst = 0;
    const std::time_t seconds = std::mktime(&record);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds)));
}

struct Table {
    std::shared_ptr<double> values;
    int columns = -1;
    int rows = -1;
};

Table parse_table(const std::string& text)
{
    Table t;
    t.values = common::loadCSV<double>(text, t.columns, t.rows, ';');
    return t;
}

// The worker reads 3 values per row of the line table and 2 per row of the band table: a table with other columns
// or no rows would be read past its end.
void refuse_table(const std::string& name)
{
    throw common::exception_corrupted_calibration(
        translate("Calibration table '" + name + "' does not have the columns and rows it needs."), 1);
}

// The linear dispersion that replaces "Disp" under "ketrane_force_nodisp": 125 bands at 1 to 125, spread evenly
// up to the last band distance of the calibration's table.
std::string linear_dispersion(const std::string& disp, const std::string& display_name)
{
    const Table t = parse_table(disp);
    if (t.columns != 2) {
        log_debug("Disp file missing / malformed");
    }
    if (t.columns != 2 || t.rows < 1) {
        refuse_table("Disp");
    }
    const double last = t.values.get()[2 * (t.rows - 1) + 1];
    const double factor = display_name.at(0) == 'V' ? 0.9347826086956521 : 1.0;
    std::ostringstream out;
    for (int i = 1; i <= 125; ++i) {
        out << i / 1000.0 << ";" << (i - 1) * factor / (124 / last) << "\n";
    }
    return out.str();
}

std::uint16_t default_dark_oi_cnt(std::uint8_t bit_depth)
{
    const std::uint64_t full = bit_depth < 64 ? (std::uint64_t{1} << bit_depth) : 0;
    return static_cast<std::uint16_t>(full - 2);
}

std::uint16_t default_threshold(std::uint8_t bit_depth)
{
    const double value = std::ldexp(254.0, static_cast<int>(bit_depth) - 8);
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(std::min(value, 1.8e19)));
}
}  // namespace

KX407::KX407(const pugi::xml_node& product) : impl_(std::make_unique<Impl>())
{
    log_debug("loading KX407");
    Impl& m = *impl_;
    Properties& p = m.p;
    const pugi::xpath_node node(product);

    using common::max_calibration_sensor_pixels;
    p.resolution_raw_y = px::evaluate_size(node, "resolution_raw_y", 1, max_calibration_sensor_pixels, 1392U);
    p.resolution_raw_x = px::evaluate_size(node, "resolution_raw_x", 1, max_calibration_sensor_pixels, 1040U);
    const std::uint64_t sensor_pixels = common::checked_calibration_size(
        "resolution_raw_x", std::uint64_t{p.resolution_raw_y} * p.resolution_raw_x, 1, max_calibration_sensor_pixels);
    p.disp_readout_offset = px::evaluate_id<double>(node, "disp_readout_offset", 0.0);
    p.x_offset = px::evaluate_id<double>(node, "x_offset", 0.0);
    p.y_offset = px::evaluate_id<double>(node, "y_offset", 0.0);

    p.display_name = product.attribute("displayName").as_string();
    p.serial_number = px::evaluate_id<std::string>(node, "serialNumber");
    log_info(wformat(translate("Loading product {1}, serial number is '{2}'.")) % to_wstr_replacing(p.display_name) %
                 to_wstr_replacing(p.serial_number),
             "vurex_libs");
    m.product_data = std::make_shared<const data::ProductData>(p.display_name, p.serial_number);
    m.calibration_date = calibration_date(product.attribute("calibration_date").as_string());

    p.pan_device_id = px::evaluate_id<std::string>(node, "PanDeviceID");
    p.exposed_bit_depth = static_cast<std::uint8_t>(px::evaluate_id<unsigned int>(node, "ExposedBitDepth"));
    p.pan_channel_id = px::evaluate_id<std::string>(node, "PanChannelID");
    p.spec_device_id = px::evaluate_id<std::string>(node, "SpecDeviceID");
    p.spec_channel_id = px::evaluate_id<std::string>(node, "SpecChannelID");
    p.dark_oi_cnt = px::evaluate_id<unsigned short>(node, "DarkOIcnt", default_dark_oi_cnt(p.exposed_bit_depth));
    p.pan_shift_x = px::evaluate_id<unsigned int>(node, "PanShiftX");
    p.pan_shift_y = px::evaluate_id<unsigned int>(node, "PanShiftY");
    p.spec_shift_x = px::evaluate_id<unsigned int>(node, "SpecShiftX");
    p.spec_shift_y = px::evaluate_id<unsigned int>(node, "SpecShiftY");
    p.pan_size_x = px::evaluate_id<unsigned int>(node, "PanSizeX");
    p.pan_size_y = px::evaluate_id<unsigned int>(node, "PanSizeY");
    p.pan_size_z = px::evaluate_id<unsigned int>(node, "PanSizeZ", 1U);
    // The cube, the neighbour slots and the spectra are sized by these and the tables: each is bounded below by
    // what the sensor can deliver.
    p.spec_resolution_x = px::evaluate_size(node, "SpecResolutionX", 0, max_calibration_sensor_pixels);
    p.spec_resolution_y = px::evaluate_size(node, "SpecResolutionY", 0, max_calibration_sensor_pixels);
    p.spec_max_dist = px::evaluate_id<unsigned int>(node, "SpecMaxDist");
    p.spec_max_points = px::evaluate_size(node, "SpecMaxPoints", 0, max_calibration_sensor_pixels);
    p.spec_step_size = px::evaluate_id<double>(node, "SpecStepSize");
    p.spec_rotation = px::evaluate_id<double>(node, "SpecRotation");
    p.cube_flip_x = px::evaluate_id<bool>(node, "CubeFlipX");
    p.cube_flip_y = px::evaluate_id<bool>(node, "CubeFlipY");
    p.cube_rotation = data::Orientation::dict.at(px::evaluate_id<std::string>(node, "CubeRotation"));
    // The window across a line: one wider than the frame's two sides together cannot lie in the frame, and its
    // samples are the readout's inner loop.
    p.spec_width = px::evaluate_size(node, "SpecWidth", 0, std::uint64_t{p.resolution_raw_x} + p.resolution_raw_y);
    const std::string asspix_text = px::evaluate_id<std::string>(node, "Asspix");

    const bool no_dispersion = common::settings_file::instance("").get<bool>("ketrane_force_nodisp", false);
    std::string disp_text = px::evaluate_id<std::string>(node, "Disp");
    if (no_dispersion) {
        disp_text = linear_dispersion(disp_text, p.display_name);
    }

    p.max_std_white = px::evaluate_id<double>(node, "MaxStdWhite");
    p.max_mean_dark = static_cast<std::uint16_t>(px::evaluate_id<unsigned int>(node, "MaxMeanDark"));
    p.calib_exceptions_count = static_cast<std::uint8_t>(px::evaluate_id<unsigned int>(node, "CalibExceptionsCount"));
    p.max_over_illuminated = px::evaluate_id<unsigned int>(node, "MaxOverIlluminated");

    const auto threshold = setting<unsigned int>("overillumination_threshold");
    p.overillumination_threshold = threshold ? static_cast<std::uint16_t>(*threshold)
                                             : default_threshold(p.exposed_bit_depth);
    const auto pan_threshold = setting<unsigned int>("pan_overillumination_threshold");
    p.pan_overillumination_threshold = pan_threshold && *pan_threshold <= 255
                                           ? static_cast<std::uint8_t>(*pan_threshold)
                                           : 252;

    Table asspix = parse_table(asspix_text);
    const int asspix_rows = asspix.rows - asspix.rows % 2;
    if (asspix.columns != 3 || asspix_rows < 1000) {
        log_debug("Asspix file missing / malformed");
    }
    if (asspix.columns != 3 || asspix_rows < 2) {
        refuse_table("Asspix");
    }
    Table disp = parse_table(disp_text);
    if (disp.columns != 2) {
        log_debug("Disp file missing / malformed");
    }
    if (disp.columns != 2 || disp.rows < 1) {
        refuse_table("Disp");
    }
    p.band_count = static_cast<std::uint32_t>(common::checked_calibration_size("Disp", disp.rows, 1, sensor_pixels));
    // Every band value of a line is read from 2 x 2 pixels, every cube value from such values: a table or a grid
    // asking for more than four values per sensor pixel only reads the same pixels again.
    const std::uint64_t asspix_lines = static_cast<std::uint64_t>(asspix_rows) / 2;
    common::checked_calibration_size("Asspix", asspix_lines * p.band_count, 0, 4 * sensor_pixels);
    common::checked_calibration_size("SpecResolutionX",
                                     std::uint64_t{p.spec_resolution_x} * p.spec_resolution_y * p.band_count, 0,
                                     4 * sensor_pixels);
    common::checked_calibration_size("SpecMaxPoints", p.spec_max_points, 0, asspix_lines);
    const std::uint64_t grid_points = std::uint64_t{p.spec_resolution_x} * p.spec_resolution_y;
    common::checked_calibration_size("SpecMaxPoints", grid_points * p.spec_max_points, 0, 4 * sensor_pixels);
    // The neighbour search measures every grid point against every line once, at construction.
    common::checked_calibration_size("SpecResolutionX", grid_points * asspix_lines, 0,
                                     common::max_calibration_neighbour_comparisons);
    // What the model and one frame's processing hold together: per line its table row, geometry, spectrum and
    // flag, and a search candidate; per grid point its position, slots, flags and the cube values of the model, of
    // a measurement, its dark, white and white-dark references and the result; the frame.
    const std::uint64_t bytes = asspix_lines * (128 + 8 * std::uint64_t{p.band_count}) +
                                grid_points * (32 + 12 * std::uint64_t{p.spec_max_points} + 18 * p.band_count) +
                                2 * sensor_pixels + 16 * p.band_count;
    common::checked_calibration_size("SpecResolutionX x SpecResolutionY, SpecMaxPoints, Asspix and Disp (bytes)", bytes,
                                     0, common::max_calibration_model_bytes);

    const auto do_sum = px::evaluate_id_optional<bool>(node, "DoSum");
    p.sum_mode = do_sum ? *do_sum : common::settings_file::instance("").get<bool>("ketrane_force_sum_spec", false);
    if (p.sum_mode) {
        log_debug("ketrane sum mode enabled");
    }

    Worker407::Geometry g;
    g.grid_n = p.spec_resolution_x;
    g.grid_m = p.spec_resolution_y;
    g.max_distance = p.spec_max_dist;
    g.max_points = p.spec_max_points;
    g.lines = asspix.values;
    g.line_rows = static_cast<std::uint32_t>(asspix_rows);
    g.bands = disp.values;
    g.band_count = p.band_count;
    g.line_length = p.resolution_raw_y;
    g.line_count = p.resolution_raw_x;
    g.step = p.spec_step_size;
    g.rotation_deg = p.spec_rotation;
    g.shift_x = p.spec_shift_x;
    g.shift_y = p.spec_shift_y;
    g.width = p.spec_width;
    g.readout_offset = p.disp_readout_offset;
    g.line_offset = p.x_offset;
    g.position_offset = p.y_offset;
    g.sum_mode = p.sum_mode;
    m.worker = std::make_shared<Worker407>(g);

    const std::size_t lines = m.worker->line_total();
    const std::size_t points = static_cast<std::size_t>(p.spec_resolution_x) * p.spec_resolution_y;
    m.spectra.assign(lines * p.band_count, 0.0);
    m.cube.assign(points * p.band_count, 0.0);
    m.line_flags.assign(lines, 0);
    m.grid_flags.assign(points, 0);

    auto wavelengths = std::make_shared<std::vector<std::uint32_t>>(p.band_count);
    for (std::uint32_t j = 0; j < p.band_count; ++j) {
        const double nm = 1000.0 * disp.values.get()[2 * static_cast<std::size_t>(j)];
        (*wavelengths)[j] = nm >= 0.0 && nm < 4294967296.0 ? static_cast<std::uint32_t>(nm) : 0U;
    }
    m.wavelengths = std::move(wavelengths);

    // The warm-up readout reads the process's readout settings now, so that wrong ones fail the construction.
    log_debug("maxval (oi) = " + std::to_string(p.overillumination_threshold));
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(p.resolution_raw_y) * p.resolution_raw_x, 0);
    std::uint32_t counter = 0;
    m.worker->calc(zeros.data(), m.cube, m.spectra, &counter, p.overillumination_threshold, m.line_flags, m.grid_flags,
                   false);
}

KX407::~KX407()
{
    log_debug("deleting " + impl_->p.display_name);
}

std::shared_ptr<IProduct> KX407::generate(const pugi::xml_node& product)
{
    return std::shared_ptr<IProduct>(new KX407(product), &data::ForeignDelete::static_release);
}

const KX407::Properties& KX407::properties() const
{
    return impl_->p;
}

const std::shared_ptr<const std::vector<std::uint32_t>>& KX407::wavelengths() const
{
    return impl_->wavelengths;
}

std::shared_ptr<const data::ProductData> KX407::get_ProductData() const
{
    return impl_->product_data;
}

const std::chrono::system_clock::time_point& KX407::getCalibrationDate() const
{
    return impl_->calibration_date;
}

const std::chrono::system_clock::time_point* KX407::getRadiometricCalib() const
{
    return nullptr;
}

void KX407::calcPreview(MeasurementRef measurement, Ref) const
{
    calcPan(measurement, false);
}

bool KX407::calcDistanceCalib(double, MeasurementRef) const
{
    log_error(to_wmsg("calcDistanceCalib NOT IMPLEMENTED"), "vurex_libs");
    return false;
}
}  // namespace halvex::mods::ketrane
