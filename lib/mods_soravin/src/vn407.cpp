#include <halvex/mods/soravin/vn407.hpp>

#include <cmath>
#include <ctime>
#include <string>

#include <halvex/common/calibration_sizes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/soravin_common/assigned_pixel.hpp>
#include <halvex/soravin_common/dispersion_correction.hpp>
#include <halvex/soravin_common/sensor_layout.hpp>

#include "vn407_impl.hpp"

namespace halvex::mods::soravin {
namespace {
namespace sc = soravin_common;

// Wavelengths in nm from the table's µm, truncated as the stored cubes of this line have them.
std::vector<std::uint32_t> cube_wavelengths(const sc::dispersion_correction::dispersion_lookup& table)
{
    std::vector<std::uint32_t> wavelengths;
    for (const double wavelength : table.wavelengths()) {
        const double nm = 1000.0 * wavelength;
        // Outside the 32-bit range the conversion is undefined: such a table is no calibration.
        if (!(nm > -1.0 && nm < 4294967296.0)) {
            log_error(translate("Dispersion table holds a wavelength out of range."), "vurex_libs");
            throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
        }
        wavelengths.push_back(static_cast<std::uint32_t>(nm));
    }
    return wavelengths;
}

// The readout's grid, spectra and loops are sized by the tables and these extents: each is bounded by what the
// sensor can deliver before the readout is built.
void check_extents(const sc::dispersion_correction::dispersion_lookup& lookup,
                   const sc::assigned_pixel::asspix_calib& asspix, const sc::utility::data_size& grid,
                   const sc::utility::data_size& sensor)
{
    // The readout's clamps need two pixels along each axis; it refuses less with this exception, here before the
    // bounds below (made for real sensors) could refuse it otherwise.
    if (sensor.width < 2 || sensor.height < 2) {
        throw common::exception_invalid_value(translate("invalid value exception"), 1);
    }
    const std::uint64_t pixels = common::checked_calibration_size(
        "resolution_raw_x", std::uint64_t{sensor.width} * sensor.height, 1, common::max_calibration_sensor_pixels);
    // Each row of the dispersion table is one sample along a segment, read from 2 x 2 pixels for every segment and
    // offset: a segment inside the sensor is shorter than its two sides together, and more than four samples per
    // pixel of it only read the same pixels again.
    const std::uint64_t rows = common::checked_calibration_size("Disp", lookup.size(), 0,
                                                                4 * (std::uint64_t{sensor.width} + sensor.height));
    // Every segment yields a spectrum of at least a cube's channels, and every frame's readout loops over the
    // segments: on its own their count is bounded by the spectra the sensor can deliver, with the table's length
    // by what it reads.
    const std::uint64_t lines = common::checked_calibration_size("Asspix", asspix.lines.size(), 0,
                                                                 4 * pixels / sc::sensor_readout::cube_channels);
    common::checked_calibration_size("Asspix", lines * rows, 0, 4 * pixels);
    const std::uint64_t points = std::uint64_t{grid.width} * grid.height;
    common::checked_calibration_size("SpecResolutionX", points * sc::sensor_readout::cube_channels, 0, 4 * pixels);
    // The neighbour weights measure every grid point against every segment once, at construction.
    common::checked_calibration_size("SpecResolutionX", points * lines, 0,
                                     common::max_calibration_neighbour_comparisons);
    // What the model and one frame's processing hold together: per segment its line, scale, reference point and
    // spectrum; per grid point its position, neighbour list and the cube values of a measurement, its dark, white
    // and white-dark references and the result; the frame. The neighbours' own share is bounded by the readout.
    const std::uint64_t bytes = lines * (56 + 2 * rows) + points * (40 + 5 * 2 * sc::sensor_readout::cube_channels) +
                                2 * pixels + 16 * rows;
    common::checked_calibration_size("SpecResolutionX x SpecResolutionY, Asspix and Disp (bytes)", bytes, 0,
                                     common::max_calibration_model_bytes / 4 * 3);
}

// Midnight local time of a "%Y-%m-%d" date; fields that do not parse stay 0 (an absent date is 31 December 1899).
std::chrono::system_clock::time_point parse_date(const std::string& text)
{
    std::tm fields{};
    strptime(text.c_str(), "%Y-%m-%d", &fields);
    const std::time_t seconds = std::mktime(&fields);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds)));
}
}  // namespace

VN407::Impl::Impl(const pugi::xml_node& product)
{
    using common::pugixml::evaluate_id;
    const pugi::xpath_node node(product);
    auto lookup = sc::dispersion_correction::dispersion_lookup::load_from_node(product);
    auto asspix = sc::assigned_pixel::asspix_calib::load_from_node(product);
    const auto layout = sc::sensor_readout::sensor_layout::load_from_node(product);
    wavelengths = cube_wavelengths(lookup);
    log_debug("loading VN407");

    pan_device_id = evaluate_id<std::string>(node, "PanDeviceID");
    pan_channel_id = evaluate_id<std::string>(node, "PanChannelID");
    spec_device_id = evaluate_id<std::string>(node, "SpecDeviceID");
    spec_channel_id = evaluate_id<std::string>(node, "SpecChannelID");
    exposed_bit_depth = static_cast<std::uint8_t>(evaluate_id<unsigned>(node, "ExposedBitDepth"));
    pan_shift_x = evaluate_id<unsigned>(node, "PanShiftX");
    pan_shift_y = evaluate_id<unsigned>(node, "PanShiftY");
    spec_rotation = evaluate_id<double>(node, "SpecRotation");
    evaluate_id<unsigned>(node, "SpecWidth");
    const unsigned max_distance = evaluate_id<unsigned>(node, "SpecMaxDist");
    using common::max_calibration_sensor_pixels;
    using common::pugixml::evaluate_size;
    spec_size.width = evaluate_size(node, "SpecResolutionX", 0, max_calibration_sensor_pixels);
    spec_size.height = evaluate_size(node, "SpecResolutionY", 0, max_calibration_sensor_pixels);
    spec_size.channels = sc::sensor_readout::cube_channels;
    pan_size.width = evaluate_id<unsigned>(node, "PanSizeX");
    pan_size.height = evaluate_id<unsigned>(node, "PanSizeY");
    pan_size.channels = 1;
    raw_size.width = evaluate_size(node, "resolution_raw_x", 1, max_calibration_sensor_pixels);
    raw_size.height = evaluate_size(node, "resolution_raw_y", 1, max_calibration_sensor_pixels);
    raw_size.channels = 1;
    check_extents(lookup, asspix, spec_size, raw_size);
    cube_orientation.rotation = data::Orientation::dict.at(evaluate_id<std::string>(node, "CubeRotation"));
    cube_orientation.flip_x = evaluate_id<bool>(node, "CubeFlipX");
    cube_orientation.flip_y = evaluate_id<bool>(node, "CubeFlipY");
    cube_orientation.flip_first = true;
    readout_offset = evaluate_id<double>(node, "disp_readout_offset", 0.0);

    readout.emplace(
        std::move(lookup), std::move(asspix), layout,
        sc::sensor_readout::distance_criterion::get_legacy_criterion(static_cast<double>(max_distance), 1.0), raw_size,
        cube_orientation, readout_offset);

    calibration_date = parse_date(product.attribute("calibration_date").as_string());
    const std::string display_name = product.attribute("displayName").as_string();
    const auto serial_number = evaluate_id<std::string>(node, "serialNumber");
    log_info(wformat(translate("Loading product {1}, serial number is '{2}'.")) % to_wstr_replacing(display_name) %
                 to_wstr_replacing(serial_number),
             "vurex_libs");
    product_data = std::make_shared<const data::ProductData>(display_name, serial_number);
    overillumination_threshold = 10;
}

VN407::VN407(const pugi::xml_node& product) : impl_(std::make_unique<Impl>(product))
{
}

VN407::~VN407() = default;

std::shared_ptr<IProduct> VN407::generate(const pugi::xml_node& product)
{
    return std::shared_ptr<IProduct>(new VN407(product), &data::ForeignDelete::static_release);
}

std::shared_ptr<const data::ProductData> VN407::get_ProductData() const
{
    return impl_->product_data;
}

void VN407::calcPreview(MeasurementRef, Ref) const
{
}

void VN407::cubalize_raw(MeasurementRef measurement, Ref) const
{
    impl_->cubalize_raw(measurement);
}

void VN407::cubalize_ds(MeasurementRef measurement, Ref dark, Ref) const
{
    impl_->cubalize_ds(measurement, dark);
}

void VN407::cubalize_ref(MeasurementRef measurement, Ref dark, Ref white, Ref white_dark, Ref) const
{
    impl_->cubalize_ref(measurement, dark, white, white_dark);
}

void VN407::cubalize_sprad(MeasurementRef measurement, Ref dark, Ref white, Ref spectral_radiance, Ref) const
{
    impl_->cubalize_sprad(measurement, dark, white, spectral_radiance);
}

const std::chrono::system_clock::time_point& VN407::getCalibrationDate() const
{
    return impl_->calibration_date;
}

const std::chrono::system_clock::time_point* VN407::getRadiometricCalib() const
{
    return nullptr;
}

bool VN407::processCalibration(MeasurementRef, data::CalibrationType::CalibrationType, Ref) const
{
    return false;
}

bool VN407::calcDistanceCalib(double, MeasurementRef) const
{
    return false;
}

data::AutoExposureMetrics VN407::calcExposureMetrics(MeasurementRef) const
{
    return {-1.0, 0.0};
}

std::shared_ptr<data::GenericData<unsigned short>> VN407::performSensorReadout(MeasurementRef measurement) const
{
    return impl_->performSensorReadout(measurement);
}
}  // namespace halvex::mods::soravin
