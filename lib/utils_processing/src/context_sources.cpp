// Processing contexts built from a session file or a measurement: finding the calibration they name, and setting
// the references a session file stores.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/calibration_cache.hpp>
#include <halvex/processing/processing_context.hpp>

#include "processing_context_impl.hpp"
#include "session_file_registry.hpp"

namespace halvex::processing {

namespace {

using data::SessionFile;

/// The first stored frame, which names the calibration of a session file.
ProcessingContext::mesu_ptr first_frame(const std::shared_ptr<SessionFile>& file)
{
    auto first = file ? file->read(0, SessionFile::ReadType::stored_frames, SessionFile::RefType::any) : nullptr;
    if (!first) {
        throw common::exception_invalid_state(
            translate("The session file holds no measurement to take the calibration from."), 1);
    }
    return first;
}

/// Whether `folder` names a session file or calibration container: the extension as written, case-sensitive.
bool is_container(const std::string& folder)
{
    const auto extension = std::filesystem::path(folder).extension().string();
    return extension == "." + SessionFile::extension_recording || extension == "." + SessionFile::extension_calibration;
}

/// The open session file registered under `path`, else the file opened here for reading and registered; the
/// registry keeps only a weak entry, so a file opened here closes with its last owner.
std::shared_ptr<SessionFile> open_container(const std::string& path)
{
    auto& registry = detail::session_file_registry::get_instance();
    if (const auto registered = registry.find(path)) {
        if (auto file = registered->lock()) {
            return file;
        }
    }
    auto file = std::make_shared<SessionFile>(path, SessionFile::IOmode::read, SessionFile::session_file_settings_t{});
    registry.add_ptr(file->get_path(), file);
    return file;
}

struct stored_reference {
    SessionFile::RefType type;
    const char* record;
    bool (ProcessingContext::pimpl::*set)(ProcessingContext::mesu_ptr);
};

// The order in which a session file's references are set.
constexpr stored_reference stored_references[] = {
    {SessionFile::RefType::dark, "Loading 'Dark' reference from sessionfile.", &ProcessingContext::pimpl::set_dark},
    {SessionFile::RefType::white, "Loading 'White' reference from sessionfile.", &ProcessingContext::pimpl::set_white},
    {SessionFile::RefType::white_dark, "Loading 'WhiteDark' reference from sessionfile.",
     &ProcessingContext::pimpl::set_whiteDark},
    {SessionFile::RefType::spectral_radiance, "Loading 'SpRad' reference from sessionfile.",
     &ProcessingContext::pimpl::set_sprad},
    {SessionFile::RefType::distance, "Loading 'Distance' reference from sessionfile.",
     &ProcessingContext::pimpl::set_distance_calib},
};

}  // namespace

std::shared_ptr<factory::Calibration>
ProcessingContext::pimpl::calibration_of(const mesu_ptr& measurement,
                                         const std::shared_ptr<data::SessionFile>& container)
{
    const std::string name = measurement ? measurement->getUniqueFactoryFilename() : std::string();
    if (name.empty()) {
        throw common::exception_invalid_state(translate("The measurement names no calibration."), 1);
    }
    const std::string& folder = measurement->getContainingFolderPath();
    auto& cache = factory::CalibrationCache::get_instance();
    if (!is_container(folder)) {
        return cache.get_Calibration(name, std::filesystem::path(folder));
    }
    const auto stored = (container ? container : open_container(folder))->read_calib_file();
    return cache.get_Calibration(stored->stored_calibration, stored->stored_delta);
}

ProcessingContext::pimpl::pimpl(std::shared_ptr<data::SessionFile> file)
    : pimpl(calibration_of(first_frame(file), file), false)
{
    detail::session_file_registry::get_instance().add_ptr(file->get_path(), file);
    session_file = std::move(file);
    for (const auto& kind : stored_references) {
        // Index 0 of the kind; a file without any reference warns once per kind.
        auto reference = session_file->read_ref(0, kind.type).first;
        if (!reference) {
            continue;
        }
        log_info(translate(kind.record), "vurex_libs");
        // A refusal leaves the slot empty; the file's other references are still set.
        (this->*kind.set)(std::move(reference));
    }
}

ProcessingContext::ProcessingContext(std::shared_ptr<data::SessionFile> session_file)
    : impl_(std::make_unique<pimpl>(std::move(session_file)))
{
    log_debug("Processing Context created");
}

ProcessingContext::ProcessingContext(mesu_ptr measurement)
    : impl_(std::make_unique<pimpl>(pimpl::calibration_of(measurement), false))
{
    log_debug("Processing Context created");
}

}  // namespace halvex::processing
