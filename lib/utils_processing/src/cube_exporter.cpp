/*
 * Routes each measurement to one of two writers, session file or legacy format, chosen by a
 * settings flag. The public methods work out the target folder and whether the source was itself a
 * session file, and leave the writing to the implementation object. That object holds the open
 * session file, which flushing, queue queries, thumbnails and destruction reach under its mutex,
 * and an atomic closing flag that turns away late exports.
 */
#include <halvex/processing/cube_exporter.hpp>

#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/file_kinds.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>

#include "cube_exporter_impl.hpp"
#include "export_conventions.hpp"

namespace halvex::processing {

namespace {
using data::Measurement;

/// Getter and setter of one kind of reference held in memory.
template <auto Get, auto Set>
CubeExporter::pimpl::ReferenceDetails details(std::string item_name)
{
    // The member functions are template arguments, so the lambdas capture nothing and one table
    // can treat all reference kinds alike.
    return {std::move(item_name), [](const Measurement& m) { return (m.*Get)(); },
            [](Measurement& m, std::shared_ptr<Measurement> reference) { (m.*Set)(std::move(reference)); }};
}
}  // namespace

// `format` must not be null, as it is dereferenced for the copy. `info_enabled` reads `settings`,
// so that member has to be declared ahead of it in the class. The overflow limit is read once, so
// each exporter keeps the value it started with.
CubeExporter::pimpl::pimpl(std::shared_ptr<const CubeExportSettings> format)
    : reference_details{
          {RefType::dark, details<&Measurement::getDarkPtr, &Measurement::setDarkPtr>("dark_ref")},
          {RefType::white, details<&Measurement::getWhitePtr, &Measurement::setWhitePtr>("white_ref")},
          {RefType::white_dark,
           details<&Measurement::getWhiteDarkPtr, &Measurement::setWhiteDarkPtr>("white_dark_ref")},
          {RefType::spectral_radiance, details<&Measurement::getSpradPtr, &Measurement::setSpradPtr>("spradcalib_ref")},
          {RefType::distance, details<&Measurement::getDistPtr, &Measurement::setDistPtr>("distancecalib_ref")},
      },
      settings(std::make_shared<const CubeExportSettings>(*format)),
      info_enabled(settings->get_write_info_file()),
      overflow_limit(common::settings_file::instance("").get<int>(common::literals_settings_file::sequence_number_overflow))
{
}

CubeExporter::CubeExporter(const std::shared_ptr<const GeneralExportSettings>& general,
                           const std::shared_ptr<const CubeExportSettings>& format)
    : SingleExporter(general), impl_(std::make_unique<pimpl>(format))
{
}

CubeExporter::~CubeExporter()
{
    // Set before the lock is taken, so exports that start from now on return false instead of
    // queueing more work.
    impl_->closing.store(true);
    {
        std::scoped_lock lock(impl_->mutex);
        if (impl_->settings->get_allow_session_file() && impl_->session_file) {
            // An exception leaving a destructor would end the program, so a failed flush is logged
            // and destruction goes on.
            try {
                impl_->session_file->flush();
            } catch (const common::exception_base& e) {
                log_error("Flushing the session file failed: " + e.pretty());
            }
            log_debug("closing");
        }
    }
    // Joined here, unlocked: each closing thread finishes its own file.
    impl_->closers.join_all();
}

// An empty path has no parent, so the file goes straight into the export directory.
bool CubeExporter::apply(std::shared_ptr<data::Measurement> measurement) const
{
    return apply(std::move(measurement), std::filesystem::path());
}

// Returns false, with a warning, for a null measurement or a closing exporter; otherwise the
// chosen writer decides. With the path "run1/cube" the target is "run1" below the export
// directory, while plain "cube" leaves the export directory itself.
bool CubeExporter::apply(std::shared_ptr<data::Measurement> measurement, std::filesystem::path path) const
{
    if (!measurement) {
        log_warning(translate("Exporter got empty measurement! No export done."), "vurex_libs");
        return false;
    }
    if (impl_->closing.load()) {
        log_warning(translate("Exporter closing! Skipping this measurement."), "vurex_libs");
        return false;
    }
    const auto general = get_general_settings();
    std::filesystem::path target = general->get_export_dir();
    if (!path.parent_path().empty()) {
        target /= path.parent_path();
    }
    const std::filesystem::path folder = measurement->getContainingFolderPath();
    // A measurement without a containing folder counts as not coming from a session file, and the
    // path test is skipped.
    const bool source_is_session = !folder.empty() && common::is_session_file(folder);
    if (impl_->settings->get_allow_session_file()) {
        return impl_->write_session_file_format(measurement, general, source_is_session, target);
    }
    return impl_->write_legacy_measurement_format(measurement, general, source_is_session, target);
}

// Gives 0 for the legacy format and also while no session file is open.
std::uint64_t CubeExporter::get_queue_used() const
{
    std::scoped_lock lock(impl_->mutex);
    if (impl_->settings->get_allow_session_file() && impl_->session_file) {
        return impl_->session_file->get_queue_used();
    }
    return 0;
}

void CubeExporter::flush()
{
    std::scoped_lock lock(impl_->mutex);
    if (impl_->settings->get_allow_session_file() && impl_->session_file) {
        impl_->session_file->flush();
        log_debug("closing");
    }
}

// Hands out the exporter's own copy, shared between callers and const, not the object passed to
// the constructor.
std::shared_ptr<const CubeExportSettings> CubeExporter::get_format_settings() const
{
    return impl_->settings;
}

// Passes the thumbnail on only if the measurement belongs to the session file that is open now;
// otherwise it is skipped with a debug line. The mutex is held from the check through the update,
// so the file cannot be swapped in between by code that takes the same lock.
void CubeExporter::notify_thumbnail(std::shared_ptr<data::Measurement> measurement) const
{
    if (!measurement) {
        return;
    }
    const std::filesystem::path folder = measurement->getContainingFolderPath();
    const bool source_is_session = !folder.empty() && common::is_session_file(folder);
    const std::filesystem::path target = get_general_settings()->get_export_dir();
    std::scoped_lock lock(impl_->mutex);
    // The distance from the first sequence number must stay below the limit: with a first number
    // of 100 and a limit of 50, 149 is in range and 150 is not. Without a first number nothing is
    // in range.
    const bool in_range = impl_->first_sequence_no && measurement->get_sequenceNo() - *impl_->first_sequence_no <
                                                          static_cast<std::uint32_t>(impl_->overflow_limit);
    // The file name is worked out last, only once a session file is open and the number is in
    // range.
    if (!impl_->session_file || !in_range ||
        impl_->session_path != impl_->_createSessionFileName(measurement, source_is_session, target)) {
        log_debug("Skipping thumbnail setting, measurement and session don't match!");
        return;
    }
    impl_->_notify_thumbnail(measurement);
}

}  // namespace halvex::processing
