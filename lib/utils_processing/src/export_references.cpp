// The steps both writers of the cube exporter share: finding and storing references, the fingerprint that splits
// session files, trimming, and the session thumbnail.
#include <cmath>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/processing/viewer.hpp>

#include "cube_exporter_impl.hpp"
#include "export_conventions.hpp"

namespace halvex::processing {

namespace export_references_detail {
namespace {
using data::Measurement;

// Exposure values closer than this are the same setting.
constexpr double exposure_tolerance = 1e-5;

// An absent name and an empty list both give null. The typed getters below need no test of their
// own, since a dynamic_pointer_cast of null is null again.
std::shared_ptr<const data::IData> first_element(const Measurement& measurement, const std::string& name)
{
    const auto& items = measurement.getData();
    const auto found = items.find(name);
    if (found == items.end() || found->second.empty()) {
        return nullptr;
    }
    return found->second.front();
}

std::string reference_text(const std::string& folder, const std::string& name, std::int64_t time_ns)
{
    // The parts are joined without separators because the text is only compared for equality,
    // never split again.
    return folder + name + common::timestamp_to_string(common::time_point_ns(std::chrono::nanoseconds(time_ns)));
}

/// False when a name of `stored` that `other` also has maps to a value further away than `tolerance`.
template <typename T>
bool values_match(const std::map<std::string, T>& stored, const std::map<std::string, T>& other, double tolerance)
{
    // Names that `other` lacks are skipped, so maps without a common name match. With tolerance
    // 1e-5, 10.0 and 10.000001 match while 10.0 and 10.1 do not; with tolerance 0.0 any difference
    // counts. Converting to double first keeps the difference of unsigned values from wrapping
    // around.
    for (const auto& [name, value] : stored) {
        const auto found = other.find(name);
        if (found != other.end() &&
            std::abs(static_cast<double>(found->second) - static_cast<double>(value)) > tolerance) {
            return false;
        }
    }
    return true;
}
}  // namespace
}  // namespace export_references_detail

namespace utils {
std::shared_ptr<const data::MeasurementRefData> get_ref_data(const data::Measurement* measurement,
                                                             const std::string& name)
{
    // Null stands for no measurement, no such item and an item of another class alike. Callers use
    // this to find out which kind of reference item is stored.
    return measurement ? std::dynamic_pointer_cast<const data::MeasurementRefData>(
                             export_references_detail::first_element(*measurement, name))
                       : nullptr;
}

std::shared_ptr<const data::SessionRefData> get_session_ref_data(const data::Measurement* measurement,
                                                                 const std::string& name)
{
    return measurement ? std::dynamic_pointer_cast<const data::SessionRefData>(
                             export_references_detail::first_element(*measurement, name))
                       : nullptr;
}

void applyExportTrim(data::Measurement& measurement, bool full_export)
{
    // The result is collected in a second map, so the measurement's own data is not changed while
    // it is being iterated. A name gets an entry only when one of its elements is kept, so names
    // whose elements are all dropped vanish. Derived elements survive only a full export,
    // permanent ones always.
    data::Measurement::data_map_t kept;
    for (const auto& [name, elements] : measurement.getData()) {
        for (const auto& element : elements) {
            const auto persistence = element->getDataPersistancy();
            if (persistence == data::Permanent || (persistence == data::Derived && full_export)) {
                kept[name].push_back(element);
            } else {
                log_debug("Dropping data element of type " + name);
            }
        }
    }
    measurement.set_Data(std::move(kept));
}

void create_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        // This call overwrites `error`, so a failed lookup above is no failure by itself; only the
        // creation decides.
        std::filesystem::create_directories(folder, error);
        if (error) {
            throw common::exception_filesystem(
                translate_replacing("Could not create folder '" + folder.string() + "': " + error.message()), 1);
        }
    }
}

// Makes sure that `copy` carries a calibration, and leaves one that is already set alone. The
// session file is found through `source`, whose containing folder path is the path of the session
// file itself. Nothing is caught here, so a failure to open or read it reaches the caller.
void attach_session_calibration(data::Measurement& copy, const data::Measurement& source)
{
    if (copy.getCalibFile()) {
        return;
    }
    log_warning(translate("Input measurement has no calibration set! Attempting to read from disk..."), "vurex_libs");
    const data::SessionFile file(source.getContainingFolderPath(), data::SessionFile::IOmode::read);
    copy.setCalibFile(file.read_calib_file());
}

const Viewer& thumbnail_viewer()
{
    // Never destroyed: exports may still run while the process ends.
    static const auto* viewer = new Viewer(std::make_shared<const ViewerSettings>(
        "", 0.0, ViewerSettings::InterpolationType::Nearest, ViewerSettings::Algorithm::Noop, false, false, 1.0));
    return *viewer;
}
}  // namespace utils

// Tells whether two measurements were taken with matching camera settings and the same references.
// Integration times and gains may differ by the tolerance, bit depths not at all. Because of the
// tolerance and the skipped names, equality is not transitive: 10, 10.000008 and 10.000016 match
// pairwise as neighbours, but the first and last differ. Do not use it for hashing or for grouping
// that relies on transitivity.
bool CubeExporter::pimpl::reference_state_t::operator==(const reference_state_t& other) const
{
    if (!export_references_detail::values_match(integration_times, other.integration_times,
                                                export_references_detail::exposure_tolerance) ||
        !export_references_detail::values_match(gains, other.gains, export_references_detail::exposure_tolerance) ||
        !export_references_detail::values_match(bit_depths, other.bit_depths, 0.0)) {
        return false;
    }
    for (const auto& [kind, text] : reference_texts) {
        const auto other_text = other.reference_texts.find(kind);
        const auto own_ptr = reference_ptrs.find(kind);
        const auto other_ptr = other.reference_ptrs.find(kind);
        // The fingerprint function enters each kind in both maps, even without a reference, so a
        // missing entry means a state that was not filled by it. The test also protects the
        // iterators used below.
        if (other_text == other.reference_texts.end() || own_ptr == reference_ptrs.end() ||
            other_ptr == other.reference_ptrs.end()) {
            throw common::exception_enum_not_handled(translate("Exporter received invalid reference type!"), 1);
        }
        // Both the description and the attached object must agree. Two measurements with equal
        // texts but different reference objects therefore count as different.
        if (other_text->second != text || other_ptr->second != own_ptr->second) {
            return false;
        }
    }
    return true;
}

CubeExporter::pimpl::reference_state_t
CubeExporter::pimpl::_getMesuReferenceFingerprint(const std::shared_ptr<data::Measurement>& measurement) const
{
    reference_state_t state;
    for (const auto& [name, elements] : measurement->getData()) {
        // Only the first element of an item is looked at, and items that hold no camera data are
        // passed over. The item name is the key under which operator== later pairs the values.
        const auto* camera = elements.empty() ? nullptr
                                              : dynamic_cast<const data::CamDataInfo*>(elements.front().get());
        if (camera != nullptr) {
            state.integration_times[name] = camera->integration_time_ms;
            state.gains[name] = camera->gain;
            state.bit_depths[name] = camera->bit_depth;
        }
    }
    for (const auto& [kind, details] : reference_details) {
        std::string text;
        if (const auto item = utils::get_session_ref_data(measurement.get(), details.item_name)) {
            text = export_references_detail::reference_text(item->get_path(), item->get_name(), item->get_time());
        } else if (const auto file_item = utils::get_ref_data(measurement.get(), details.item_name)) {
            text = export_references_detail::reference_text(file_item->get_folder(), file_item->get_name(),
                                                            file_item->get_time());
        }
        // Both entries are written even when there is no reference, with an empty text and a null
        // pointer, because operator== throws on a missing kind. The pointer serves only as an
        // identity; the state does not own the object, so it must not be dereferenced later.
        state.reference_texts[kind] = std::move(text);
        state.reference_ptrs[kind] = details.get_reference(*measurement).get();
    }
    return state;
}

// Gives `exported` its reference of one kind and, with `write`, stores it too. A reference already
// attached to `exported` wins; otherwise the cache is asked with the item found in `source`.
// Finding none is no error and leaves `exported` as it was.
void CubeExporter::pimpl::set_and_write_reference_cached(const data::Measurement* source,
                                                         const std::shared_ptr<data::Measurement>& exported,
                                                         bool source_is_session, const std::string& folder,
                                                         const std::string& item_name, RefType kind, bool write,
                                                         const std::shared_ptr<data::SessionFile>& session)
{
    const auto details = reference_details.find(kind);
    if (details == reference_details.end()) {
        throw common::exception_enum_not_handled(translate("Exporter received unknown reference measurement type!"), 1);
    }
    auto reference = details->second.get_reference(*exported);
    if (!reference) {
        if (source_is_session) {
            // The item is null when `source` is null or holds no such item, and the cache calls
            // then receive that null.
            const auto item = utils::get_session_ref_data(source, item_name);
            reference_cache.announce(item);
            reference = reference_cache.get(item);
        } else {
            const auto item = utils::get_ref_data(source, item_name);
            reference_cache.announce(item, ".");
            reference = reference_cache.get(item);
        }
        // The folder has to be set before add_ref runs, which derives from the reference both the
        // file to look for and the folder recorded in the item. A reference that was already
        // attached keeps its own path.
        if (reference && write) {
            reference->setPath(folder);
        }
    }
    if (!reference) {
        return;
    }
    details->second.set_reference(*exported, reference);
    if (write) {
        add_ref(exported, reference, item_name, session != nullptr, kind, session);
    }
}

// Stores the reference in the session file or as a file of its own, then records in `exported`
// where it went.
void CubeExporter::pimpl::add_ref(const std::shared_ptr<data::Measurement>& exported,
                                  const std::shared_ptr<data::Measurement>& reference, const std::string& item_name,
                                  bool to_session, RefType kind, const std::shared_ptr<data::SessionFile>& session)
{
    std::shared_ptr<const data::IData> item;
    if (to_session) {
        if (!session) {
            throw common::exception_invalid_state(translate("Accessor to 'session_info' file is empty."), 1);
        }
        // Saving comes first because it yields the index that the item has to carry;
        // LazyLoadMeasurement later reads the reference back by path and index.
        const auto index = session->save_ref(reference, kind);
        item = std::make_shared<const data::SessionRefData>(reference->getName(), reference->getContainingFolderPath(),
                                                            reference->get_capture_timestamp(), index);
    } else {
        // The name becomes a file name beside the export.
        detail::check_file_name_component(reference->getName());
        // An existing file is left as it is, so a reference shared by several exports is not saved
        // again for each one.
        if (!std::filesystem::exists(reference->getFilePath())) {
            reference->save(settings->get_allow_fragmentation(), false);
        }
        item = std::make_shared<const data::MeasurementRefData>(
            reference->getName(), reference->getContainingFolderPath(), reference->get_capture_timestamp());
    }
    exported->addDataElement(item_name, {std::move(item)});
}

// Tries to give the session file a thumbnail from this measurement. Without a session file or a
// cube it does nothing, and after one success the flag ends further attempts.
void CubeExporter::pimpl::_notify_thumbnail(const std::shared_ptr<data::Measurement>& measurement)
{
    if (thumbnail_written || !session_file || !measurement->has_cube()) {
        return;
    }
    log_debug("Creating Thumbnail");
    const auto views = utils::thumbnail_viewer().apply(measurement);
    // Only the first view is considered, and it must be an image of unsigned char. Anything else
    // gives null and is treated as a failed attempt, not as an error.
    const auto image = views.empty() || views.front().kind != userplugin::output_image
                           ? nullptr
                           : std::dynamic_pointer_cast<const data::GenericData<const unsigned char>>(
                                 views.front().data);
    if (!image) {
        log_debug("Creating Thumbnail failed");
        return;
    }
    try {
        session_file->set_thumbnail(image->to_mat_const());
    } catch (const common::exception_base& e) {
        // An image the session file cannot take (two channels, for instance) never fails the export.
        log_debug("Creating Thumbnail failed: " + e.pretty());
        return;
    }
    log_debug("Thumbnail written!");
    // Set only after success, so that after a failure the next measurement with a cube gets its
    // chance.
    thumbnail_written = true;
}

}  // namespace halvex::processing
