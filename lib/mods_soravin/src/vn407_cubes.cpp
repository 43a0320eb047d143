/*
 * Turns a measurement's raw sensor frame into a stored cube for each capture mode and gathers the
 * marks of the references used. A mode clears the old flag items, looks up its references and the
 * raw frame, and goes on only when the inputs it requires are there. The readout then yields a
 * cube and an info layer of bit marks. The references' info layers are ORed into that layer before
 * the cube is assigned, because assigning counts the marks and sets the flag items from the merged
 * result.
 */
#include <cstdio>
#include <string>

#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/string_data.hpp>

#include "vn407_impl.hpp"

namespace halvex::mods::soravin {
namespace {
namespace literals = data::literals;
const std::string libs = "vurex_libs";
// Offsets across a segment: the readout averages three parallel samples.
const std::vector<std::int32_t> readout_offsets{-1, 0, 1};

// Info-layer bits: bit 0 marks over-illumination of the measurement; the references' own marks move to these.
constexpr std::uint16_t white_mark = 4;
constexpr std::uint16_t dark_mark = 8;
constexpr std::uint16_t white_dark_mark = 16;
// Marks of a poor reference: the references' bits and the one above them.
constexpr std::uint16_t poor_reference_marks = 4 | 8 | 16 | 32;

void log_missing(const std::string& name)
{
    log_error(translate("No valid cube found (16 bit cube needed) for " + name + "."), libs);
}

void log_unknown(const std::string& name)
{
    log_error(translate("Unknown format for " + name + "."), libs);
}

// Both flags describe the cube of the last run. They go at the start of a mode, so that an early
// return leaves no stale flag, and again just before a new cube is stored.
void remove_flags(data::Measurement& measurement)
{
    measurement.del_Data(literals::poor_reference_flag_name);
    measurement.del_Data(literals::overillumination_flag_name);
}

// Returns a non-owning pointer that is good only while the measurement keeps the item. The
// measurement itself must not be null, so callers test optional references first; an absent item
// and an item with an empty list both give null.
const data::IData* first_item(const data::Measurement* measurement, const std::string& item)
{
    const auto& items = measurement->getData();
    const auto found = items.find(item);
    if (found == items.end() || found->second.empty()) {
        return nullptr;
    }
    return found->second.front().get();
}

// Gives write access to the layer's own values, which is how merged marks reach the info layer
// that is stored later. Callers index it flat up to length(), so the values must lie without gaps.
std::uint16_t* values_of(data::GenericData<unsigned short>& layer)
{
    return reinterpret_cast<std::uint16_t*>(layer._getMatHeader().data);
}
}  // namespace

const VN407::Impl::Frame* VN407::Impl::extract_data_ptr(const data::Measurement* measurement, const std::string& name,
                                                        const std::string& item) const
{
    const data::IData* element = first_item(measurement, item);
    if (element == nullptr) {
        log_missing(name);
        return nullptr;
    }
    // A reference's cube is wrapped twice: the item holds a ProcDataGen, that holds a Cube, and
    // the Cube holds the data. A wrong type at any step leaves frame null, so one error line
    // covers all three.
    const auto* processed = dynamic_cast<const data::ProcDataGen*>(element);
    const data::Cube* cube = processed != nullptr ? processed->get_const_cube() : nullptr;
    const auto* frame = cube != nullptr ? dynamic_cast<const Frame*>(cube->data().get()) : nullptr;
    if (frame == nullptr) {
        log_unknown(name);
    }
    return frame;
}

std::shared_ptr<const VN407::Impl::Frame> VN407::Impl::extract_container_ptr(const data::Measurement* measurement,
                                                                             const std::string& name,
                                                                             const std::string& item) const
{
    const auto& items = measurement->getData();
    const auto found = items.find(item);
    if (found == items.end() || found->second.empty()) {
        log_missing(name);
        return {};
    }
    // Here the item's first object must itself be the 16-bit data, without the cube wrapping that
    // extract_data_ptr takes off. The cast shares ownership, so the frame stays alive for the
    // caller even if the item is replaced.
    auto frame = std::dynamic_pointer_cast<const Frame>(found->second.front());
    if (!frame) {
        log_unknown(name);
    }
    return frame;
}

std::shared_ptr<const VN407::Impl::Frame> VN407::Impl::raw_frame(const data::Measurement* measurement) const
{
    auto raw = extract_container_ptr(measurement, "raw", spec_channel_id);
    // A frame of the right type can still have no pixels; it is turned away here so that the
    // readout gets at least one row and one column.
    if (raw && (raw->getColumns() == 0 || raw->getRows() == 0)) {
        log_error(translate("Empty sensor frame found for raw."), libs);
        return {};
    }
    return raw;
}

std::optional<VN407::Impl::Readout::cubalize_return>
VN407::Impl::read_cube(const std::shared_ptr<const Frame>& raw) const
{
    if (!readout) {
        log_error(translate("Sensor readout not initialized"), libs);
        return std::nullopt;
    }
    return readout->cubalize(raw, readout_offsets);
}

void VN407::Impl::merge_marks(const data::Measurement* reference, const std::string& name, std::uint16_t bit,
                              data::GenericData<unsigned short>& info) const
{
    // A reference without an info layer costs an error line but does not stop the mode: the cube
    // is still stored, just without that reference's marks.
    const auto layer = extract_container_ptr(reference, name, literals::cube_info_name);
    if (!layer) {
        return;
    }
    // The loop below walks both layers with one index, so a shorter reference layer would be read
    // past its end.
    if (layer->length() != info.length()) {
        log_error(wformat(translate("{1} has {2} values, the cube's info layer {3}; not merged.")) %
                      to_wstr_replacing(name) % layer->length() % info.length(),
                  libs);
        return;
    }
    // The header is kept in a named variable so that it outlives the raw pointer taken from it.
    const cv::Mat marks_header = layer->to_mat_const();
    const auto* marks = reinterpret_cast<const std::uint16_t*>(marks_header.data);
    std::uint16_t* values = values_of(info);
    for (std::uint64_t k = 0; k < info.length(); ++k) {
        const std::uint16_t mark = marks[k];
        // Bit 0 in the result means the measurement itself is over-illuminated, so a reference's
        // bit 0 must not arrive there. With bit = 8, a mark of 5 (1 | 4) becomes 12 (4 | 8), while
        // a mark of 4 has no bit 0 and is ORed in as it is.
        values[k] |= (mark & 1U) != 0 ? static_cast<std::uint16_t>((mark & ~1U) | bit) : mark;
    }
}

void VN407::Impl::add_data_element(data::Measurement& measurement, const std::string& item, const std::string& text)
{
    measurement.addDataElement(item, {std::make_shared<const data::StringData>(text)});
}

void VN407::Impl::assign_cube(data::Measurement& measurement, const std::string& item, std::uint8_t capture_mode,
                              std::uint16_t bit_depth, const std::shared_ptr<data::IGenericData>& cube,
                              const std::shared_ptr<data::GenericData<unsigned short>>& info) const
{
    // Each cube gets its own copy of the wavelengths, so a stored cube does not depend on the
    // lifetime of this module.
    auto cube_value = std::make_shared<const data::Cube>(
        cube->freeze(), std::make_shared<const std::vector<std::uint32_t>>(wavelengths), capture_mode, bit_depth);
    auto processed = std::make_shared<const data::ProcDataGen>(std::move(cube_value));
    remove_flags(measurement);
    measurement.addDataElement(item, {std::move(processed)});
    unsigned long overilluminated = 0;
    unsigned long poor = 0;
    const std::uint16_t* values = values_of(*info);
    // One value can count towards both totals: 9 (1 | 8) is over-illuminated and has a poor
    // reference. Several reference bits in one value, such as 12, still add only 1 to poor.
    for (std::uint64_t k = 0; k < info->length(); ++k) {
        overilluminated += (values[k] & 1U) != 0 ? 1 : 0;
        poor += (values[k] & poor_reference_marks) != 0 ? 1 : 0;
    }
    // The limit itself is still accepted: with a threshold of 10, ten marked values set no flag
    // and eleven store the text "11". The poor-reference count below uses the same threshold.
    if (overilluminated > overillumination_threshold) {
        add_data_element(measurement, literals::overillumination_flag_name, std::to_string(overilluminated));
    }
    if (poor > overillumination_threshold) {
        add_data_element(measurement, literals::poor_reference_flag_name, std::to_string(poor));
    }
}

// The simplest mode: no reference takes part, so the info layer holds just what the readout
// marked. On failure an earlier cube item stays in the measurement, although its flags are already
// gone.
void VN407::Impl::cubalize_raw(MeasurementRef measurement) const
{
    remove_flags(*measurement);
    const auto raw = raw_frame(measurement.get());
    if (!raw) {
        return;
    }
    auto result = read_cube(raw);
    if (!result) {
        return;
    }
    assign_cube(*measurement, literals::cube_name, data::CaptureMode::Cube_Raw, exposed_bit_depth, result->cube,
                result->info);
    measurement->addDataElement(literals::cube_info_name, {result->info});
}

void VN407::Impl::cubalize_ds(MeasurementRef measurement, Ref dark) const
{
    remove_flags(*measurement);
    const Frame* dark_cube = dark != nullptr ? extract_data_ptr(dark, "dark", literals::cube_name) : nullptr;
    const auto raw = raw_frame(measurement.get());
    // Both inputs are looked up before this test, so that a run lacking both logs an error for
    // each.
    if (dark_cube == nullptr || !raw) {
        return;
    }
    auto result = read_cube(raw);
    if (!result) {
        return;
    }
    // Must come before assign_cube, which counts the marks; merged later, the dark's marks would
    // be missing from the poor-reference flag.
    merge_marks(dark, "dark's info layer", dark_mark, *result->info);
    assign_cube(*measurement, literals::cube_name, data::CaptureMode::Cube_DarkSubtract, exposed_bit_depth,
                result->cube, result->info);
    measurement->addDataElement(literals::cube_info_name, {result->info});
}

void VN407::Impl::cubalize_ref(MeasurementRef measurement, Ref dark, Ref white, Ref white_dark) const
{
    log_debug(std::string("using white's dark: ") + (white_dark != nullptr ? "1" : "0"));
    remove_flags(*measurement);
    log_debug("start cubalize ref");
    const Frame* dark_cube = dark != nullptr ? extract_data_ptr(dark, "dark", literals::cube_name) : nullptr;
    // The dark steps in when no white's dark is given. The dark is required in either case, as the
    // test below shows, even when a white's dark is there.
    const data::Measurement* white_dark_source = white_dark != nullptr ? white_dark : dark;
    const Frame* white_dark_cube = white_dark_source != nullptr
                                       ? extract_data_ptr(white_dark_source, "white's dark", literals::cube_name)
                                       : nullptr;
    const Frame* white_cube = white != nullptr ? extract_data_ptr(white, "white", literals::cube_name) : nullptr;
    const auto raw = raw_frame(measurement.get());
    if (dark_cube == nullptr || white_dark_cube == nullptr || white_cube == nullptr || !raw) {
        return;
    }
    auto result = read_cube(raw);
    if (!result) {
        return;
    }
    // Without a white's dark the dark stands for both, so its marks take both bits.
    merge_marks(dark, "dark's info layer", white_dark != nullptr ? dark_mark : dark_mark | white_dark_mark,
                *result->info);
    if (white_dark != nullptr) {
        merge_marks(white_dark, "whitedark's info layer", white_dark_mark, *result->info);
    }
    merge_marks(white, "white's info layer", white_mark, *result->info);
    // The reflectance mode records a fixed bit depth of 16 where the raw and dark modes pass on
    // exposed_bit_depth from the calibration.
    assign_cube(*measurement, literals::cube_name, data::CaptureMode::Cube_Reflectance, 16, result->cube, result->info);
    measurement->addDataElement(literals::cube_info_name, {result->info});
    log_debug("end cubalize ref");
}

void VN407::Impl::cubalize_sprad(MeasurementRef measurement, Ref dark, Ref white, Ref spectral_radiance) const
{
    remove_flags(*measurement);
    log_debug("start cubalize sprad");
    const auto raw = raw_frame(measurement.get());
    // A dark or white that is given must be usable, as a required reference must.
    const bool dark_usable = dark == nullptr || extract_data_ptr(dark, "dark", literals::cube_name) != nullptr;
    const bool white_usable = white == nullptr || extract_data_ptr(white, "white", literals::cube_name) != nullptr;
    if (!dark_usable || !white_usable) {
        return;
    }
    const Frame* radiance = nullptr;
    const Frame* radiance_dark = nullptr;
    // Stays 0 when there is no radiance reference or its spectrum is missing or mistyped. Since
    // the channel count is not 0, the size test below then fails without a separate flag.
    std::size_t spectrum_size = 0;
    if (spectral_radiance != nullptr) {
        radiance = extract_data_ptr(spectral_radiance, "sprad", literals::spectral_radiance_name);
        radiance_dark = extract_data_ptr(spectral_radiance, "sprad's dark", literals::spectral_radiance_dark_name);
        const data::IData* element = first_item(spectral_radiance, literals::spectral_radiance_cal_name);
        if (element == nullptr) {
            log_missing("sprad spectrum");
        } else if (const auto* spectrum = dynamic_cast<const data::PointSpectrumData*>(element)) {
            spectrum_size = spectrum->get_values().size();
        } else {
            log_unknown("sprad spectrum");
        }
    }
    // The spectrum needs one value per cube channel. A missing raw frame ends here too, so its own
    // error line is followed by the radiance one.
    if (spectrum_size != spec_size.channels || radiance == nullptr || radiance_dark == nullptr || !raw) {
        log_error(translate("Corrupted spectral radiance."), libs);
        return;
    }
    auto result = read_cube(raw);
    if (!result) {
        return;
    }
    if (dark != nullptr) {
        merge_marks(dark, "dark's info layer", dark_mark, *result->info);
    }
    if (white != nullptr) {
        merge_marks(white, "white's info layer", white_mark, *result->info);
    }
    assign_cube(*measurement, literals::cube_name, data::CaptureMode::Cube_SpectralRadiance, 32, result->cube,
                result->info);
    log_debug(translate("end cubalize sprad"), libs);
}

// Hands the cube straight to the caller: the measurement gets no item and keeps its flags, and the
// info layer is dropped. An empty pointer means the frame or the readout was not available.
std::shared_ptr<data::GenericData<unsigned short>> VN407::Impl::performSensorReadout(MeasurementRef measurement) const
{
    const auto raw = raw_frame(measurement.get());
    if (!raw) {
        return {};
    }
    auto result = read_cube(raw);
    if (!result) {
        return {};
    }
    return result->cube;
}
}  // namespace halvex::mods::soravin
