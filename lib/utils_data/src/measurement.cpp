/*
 * Keeps a measurement as metadata plus a map from item name to a list of shared, read-only
 * elements. set_Data and addDataElement check what enters that map: they refuse null elements,
 * freeze typed buffers and do not store empty lists, and the methods that call front() without a
 * test depend on the last point. Copies come in two depths: clone duplicates the elements that can
 * change, while makeFlatCopy shares all of them or takes none. The calibration file may be absent
 * until read_calib_file loads it. clearCUDAMemory walks the same map from outside the class and
 * releases GPU memory of buffers and cubes.
 */
#include <halvex/data/measurement.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/calib_file_path.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/proc_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/profile_data.hpp>

#include "measurement_records.hpp"

namespace halvex::data {
namespace {

// Typed buffers are kept read-only: a caller's later writes to its buffer must not change the measurement.
std::shared_ptr<const IData> frozen(std::shared_ptr<const IData> element)
{
    // Null is refused on the way in, so later walks over the lists need no test of their own.
    // set_Data and addDataElement call this before they touch data_, so the exception leaves the
    // measurement as it was.
    if (!element) {
        throw common::exception_invalid_argument(std::string("a data item list holds a null element"), 1);
    }
    if (const auto* buffer = dynamic_cast<const IGenericData*>(element.get())) {
        // When freeze() yields nothing, the element is stored as it came.
        if (auto read_only = buffer->freeze()) {
            return read_only;
        }
    }
    return element;
}

// Picks the copy by the element's dynamic type. Only kinds whose content can still change, or that
// hold sample memory, are duplicated; a new mutable item type needs a branch here, or clones would
// share it with the source.
std::shared_ptr<const IData> deep_copy(const std::shared_ptr<const IData>& element)
{
    if (const auto* buffer = dynamic_cast<const IGenericData*>(element.get())) {
        // An empty buffer has no samples to duplicate, so the clone shares the object itself.
        if (!*buffer) {
            return element;
        }
        return buffer->copy_const(MemoryFactory::FactoryArgs{});
    }
    if (const auto* proc = dynamic_cast<const ProcDataGen*>(element.get())) {
        const Cube& cube = *proc->cube();
        auto data = cube.data()->copy_const(MemoryFactory::FactoryArgs{});
        // The wavelength list is duplicated as well as the samples, so the new cube holds no
        // pointer into the old one.
        auto wavelengths = std::make_shared<const std::vector<std::uint32_t>>(*cube.wavelengths_nm());
        return detail::make_item<ProcDataGen>(
            std::make_shared<const Cube>(std::move(data), std::move(wavelengths), cube.capture_mode()));
    }
    // Profiles grow after they are stored, through addProfileStep and addProfilePoint. Sharing one
    // would make steps added to the clone show up in the original.
    if (const auto* profile = dynamic_cast<const ProfileData*>(element.get())) {
        return detail::make_item<ProfileData>(profile->get_name(), profile->get_id(), profile->steps());
    }
    if (const auto* info = dynamic_cast<const CamDataInfo*>(element.get())) {
        return detail::make_item<CamDataInfo>(*info);
    }
    // The remaining items (texts, references, spectra, GPS fixes) are immutable: sharing them is a copy.
    return element;
}

// The names whose presence alone marks a measurement as poor; getIsPoorMeasurement does not look
// at the values stored under them.
const std::vector<const std::string*>& poor_flags()
{
    // Holds the addresses of the literals rather than copies of the strings, so the list stays
    // valid only as long as those objects exist.
    static const std::vector<const std::string*> names{
        &literals::poor_reference_flag_name,
        &literals::err_inttime_flag_name_dark,
        &literals::err_temp_flag_name_dark,
        &literals::err_inttime_flag_name_whitedark,
        &literals::err_temp_flag_name_whitedark,
        &literals::err_inttime_flag_name_white,
        &literals::err_temp_flag_name_white,
        &literals::poor_white_balancing_data_name,
        &literals::poor_white_balancing_reference_name,
    };
    return names;
}

}  // namespace

// Takes its strings and shared pointers by value and moves them into the members. No data items
// are set here; they come later through set_Data or addDataElement. A null calib_file is allowed
// and is what makes read_calib_file do its work.
Measurement::Measurement(
    std::string path, std::string name, double integration_time_ms, std::shared_ptr<const AssemblyData> assembly_data,
    std::shared_ptr<const ProductData> product_data, time_point capture_time, time_point factory_calibration_date,
    std::string unique_factory_filename, std::shared_ptr<const calibfile::CalibFile> calib_file,
    std::optional<time_point> radiometric_calibration_date, std::optional<time_point> dark_calibration_date,
    std::optional<time_point> reflectance_calibration_date, std::string path_ff, std::string comment,
    std::string session_name, std::uint32_t sequence_no, std::uint32_t video_no, std::uint64_t num_avg,
    std::uint64_t frame_id, capabilities_t capabilities, bool flag, OperatingMode::OperatingMode operating_mode,
    std::optional<double> fps)
    : path_(std::move(path)), name_(std::move(name)), integration_time_ms_(integration_time_ms),
      assembly_data_(std::move(assembly_data)), product_data_(std::move(product_data)), capture_time_(capture_time),
      factory_calibration_date_(factory_calibration_date), unique_factory_filename_(std::move(unique_factory_filename)),
      calib_file_(std::move(calib_file)), radiometric_date_(radiometric_calibration_date),
      dark_date_(dark_calibration_date), reflectance_date_(reflectance_calibration_date), path_ff_(std::move(path_ff)),
      comment_(std::move(comment)), session_name_(std::move(session_name)), sequence_no_(sequence_no),
      video_no_(video_no), num_avg_(num_avg), frame_id_(frame_id), capabilities_(std::move(capabilities)), flag_(flag),
      operating_mode_(operating_mode), fps_(fps)
{
}

Measurement::~Measurement() = default;

void Measurement::copy_metadata_to(Measurement& target) const
{
    // The assignment below copies every member, data_ included. Parking the target's own map first
    // and putting it back afterwards leaves just the metadata changed, and a member added to the
    // class later is copied without an edit here.
    data_map_t keep = std::move(target.data_);
    target = *this;
    target.data_ = std::move(keep);
}

// Copies the metadata, then rebuilds the map element by element with deep_copy. Names and the
// order within each list are kept.
std::shared_ptr<Measurement> Measurement::clone() const
{
    auto copy = std::shared_ptr<Measurement>(new Measurement());
    copy_metadata_to(*copy);
    for (const auto& [name, elements] : data_) {
        auto& target = copy->data_[name];
        target.reserve(elements.size());
        for (const auto& element : elements) {
            target.push_back(deep_copy(element));
        }
    }
    return copy;
}

// With share_data the new map points at the same element objects, so a profile step added or GPU
// memory freed through one measurement is seen by the other. Without it the copy has metadata
// only.
std::shared_ptr<Measurement> Measurement::makeFlatCopy(bool share_data) const
{
    auto copy = std::shared_ptr<Measurement>(new Measurement());
    copy_metadata_to(*copy);
    if (share_data) {
        copy->data_ = data_;
    }
    return copy;
}

void Measurement::set_Data(data_map_t data)
{
    // The new map is built aside and moved in at the end: if frozen() throws on a null in the
    // third list, say, the old data_ is still complete.
    data_map_t checked;
    for (auto& [name, elements] : data) {
        // A name with an empty list is dropped, so a name found in data_ has a first element.
        // get_Mode and the profile methods call front() on the strength of this.
        if (elements.empty()) {
            continue;
        }
        auto& target = checked[name];
        target.reserve(elements.size());
        for (auto& element : elements) {
            target.push_back(frozen(std::move(element)));
        }
    }
    data_ = std::move(checked);
}

void Measurement::addDataElement(const std::string& name, std::vector<std::shared_ptr<const IData>> elements)
{
    // An empty list means removal, which keeps empty lists out of the map as in set_Data.
    // Otherwise the new list replaces the old one under that name; nothing is appended.
    if (elements.empty()) {
        data_.erase(name);
        return;
    }
    std::vector<std::shared_ptr<const IData>> target;
    target.reserve(elements.size());
    for (auto& element : elements) {
        target.push_back(frozen(std::move(element)));
    }
    data_[name] = std::move(target);
}

void Measurement::del_Data(const std::string& name)
{
    data_.erase(name);
}

bool Measurement::has_tag(const std::string& name) const
{
    return data_.contains(name);
}

bool Measurement::has_cube() const
{
    return has_tag(literals::cube_name);
}

bool Measurement::hasPreview() const
{
    return has_tag(literals::preview_name);
}

bool Measurement::getIsPoorMeasurement() const
{
    for (const auto* name : poor_flags()) {
        if (has_tag(*name)) {
            return true;
        }
    }
    return false;
}

void Measurement::clear_cube()
{
    data_.erase(literals::cube_name);
    data_.erase(literals::cube_info_name);
}

// The member and the data item go together, so that neither stays set without the other. The other
// clear_implicit methods follow the same pattern.
void Measurement::clear_implicit_dark()
{
    dark_.reset();
    data_.erase(literals::dark_ref_name);
}

void Measurement::clear_implicit_white()
{
    white_.reset();
    data_.erase(literals::white_ref_name);
}

void Measurement::clear_implicit_whitedark()
{
    white_dark_.reset();
    data_.erase(literals::white_dark_ref_name);
}

void Measurement::clear_implicit_sprad()
{
    sprad_.reset();
    data_.erase(literals::spectralradiance_calib_ref_name);
}

void Measurement::clear_implicit_distance()
{
    dist_.reset();
    data_.erase(literals::distance_calib_reference_name);
    data_.erase("DISTANCE_DATA");
}

// Records a finished step as two entries: "load" becomes "enter_load" at start and "leave_load" at
// end. Without a "profiling" item the call does nothing.
void Measurement::addProfileStep(const std::string& step, time_point start, time_point end)
{
    const auto found = data_.find("profiling");
    if (found == data_.end()) {
        return;
    }
    // The profile is shared with the items' other holders and takes its own lock; the measurement holds it as a
    // read-only item only so that nobody replaces it.
    auto* profile = const_cast<ProfileData*>(dynamic_cast<const ProfileData*>(found->second.front().get()));
    if (profile != nullptr) {
        profile->addProcessingStep("enter_" + step, start);
        profile->addProcessingStep("leave_" + step, end);
    }
}

void Measurement::addProfilePoint(const std::string& step, time_point time)
{
    // Unlike in addProfileStep, the item must exist here: at() throws std::out_of_range when
    // "profiling" is missing.
    const auto& elements = data_.at("profiling");
    auto* profile = const_cast<ProfileData*>(dynamic_cast<const ProfileData*>(elements.front().get()));
    if (profile != nullptr) {
        profile->addProcessingStep(step, time);
    }
}

// The ".qv3" suffix added here has the four characters that the constructor reading from a path
// cuts off again.
std::string Measurement::getFilePath() const
{
    return (std::filesystem::path(path_) / (name_ + ".qv3")).string();
}

// Reads the mode from the first cube element. Preview is also the answer when there is no cube
// item or its element holds no cube, so it does not prove that a preview was stored.
CaptureMode::CaptureMode Measurement::get_Mode() const
{
    const auto found = data_.find(literals::cube_name);
    if (found != data_.end()) {
        if (const auto* proc = dynamic_cast<const IProcData*>(found->second.front().get())) {
            if (const Cube* cube = proc->get_const_cube()) {
                return static_cast<CaptureMode::CaptureMode>(cube->capture_mode());
            }
        }
    }
    return CaptureMode::Preview;
}

void Measurement::read_calib_file()
{
    // A file already present, from the constructor or from the measurement file, is kept; the disk
    // is searched only once.
    if (calib_file_) {
        return;
    }
    std::filesystem::path candidate;
    try {
        candidate = find_calib_file_path(unique_factory_filename_, path_);
    } catch (const std::filesystem::filesystem_error&) {
        throw common::exception_file_not_found(
            translate("Factory context could not be located. Missing \"Calibration\" directory?"), 1);
    }
    std::ifstream stream(candidate, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) {
        throw common::exception_filesystem(
            translate_replacing("Could not read calibration file '" + candidate.string() + "'."), 1);
    }
    // Stored under the factory file name as its identifier and without a delta, unlike a
    // calibration embedded in a measurement file, which may bring one.
    calib_file_ = std::make_shared<const calibfile::CalibFile>(
        calibfile::CalibFile{std::move(text), unique_factory_filename_, std::nullopt});
}

// Does nothing for a null measurement or when cudaUse reports false. Elements are shared, so flat
// copies that hold the same buffers are affected too.
void clearCUDAMemory(const std::shared_ptr<Measurement>& measurement)
{
    if (!measurement || !common::cudaUse(false)) {
        return;
    }
    for (const auto& [name, elements] : measurement->getData()) {
        for (const auto& element : elements) {
            if (const auto* buffer = dynamic_cast<const IGenericData*>(element.get())) {
                // Empty buffers are passed over, here and for cubes below.
                if (*buffer) {
                    buffer->freeGpu(true);
                }
            } else if (const auto* proc = dynamic_cast<const IProcData*>(element.get())) {
                const Cube* cube = proc->get_const_cube();
                if (cube != nullptr && *cube->data()) {
                    cube->data()->freeGpu(true);
                }
            }
        }
    }
}

}  // namespace halvex::data
