// Session-file writing of the cube exporter: choosing, naming, splitting and closing session files, and the info
// file beside each.
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <system_error>
#include <utility>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/thread_role.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/common/user_paths.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/measurement.hpp>

#include "cube_exporter_impl.hpp"
#include "export_conventions.hpp"

namespace halvex::processing {

namespace {
using data::Measurement;

/// `value` in decimal, padded with zeros to at least `digits`.
std::string padded(std::uint64_t value, int digits)
{
    std::ostringstream text;
    text << std::setw(digits) << std::setfill('0') << value;
    return text.str();
}

std::string frame_label(std::uint32_t sequence_no)
{
    return "Frame #" + padded(sequence_no, 4) + ":  ";
}

data::SessionFileHeader header_of(const Measurement& measurement)
{
    data::SessionFileHeader header;
    header.operating_mode = measurement.getOperatingMode();
    if (const auto fps = measurement.getFPS(); fps && *fps >= 0.0) {
        header.fps = fps;
    }
    return header;
}

/// The info file's text of the operating mode; exception_invalid_value for a mode without one.
const std::string& operating_mode_text(data::OperatingMode::OperatingMode mode)
{
    const auto found = data::OperatingMode::dict2.find(mode);
    if (found == data::OperatingMode::dict2.end()) {
        throw common::exception_invalid_value(
            translate_replacing("Operating mode " + std::to_string(static_cast<int>(mode)) + " has no name."), 1);
    }
    return found->second;
}

/// How closing threads are set up; read once per process, before the first one starts.
const common::thread_role& closing_thread_role()
{
    namespace keys = common::literals_settings_file;
    static const common::thread_role role = common::read_thread_role(
        {keys::export_thread_core_affinity, keys::export_thread_sched, keys::export_thread_prio});
    return role;
}

/// The body of a closing thread: drops its share of the session file; the last share writes and closes it here.
void close_session_file(std::shared_ptr<data::SessionFile> file, const common::thread_role& role) noexcept
{
    try {
        common::apply_thread_role(role, "SessionWriter");
    } catch (...) {
        log_error("SessionWriter: setting up the thread failed");
    }
    try {
        file.reset();
    } catch (...) {
        log_error("SessionWriter: closing the session file failed");
    }
}
}  // namespace

bool CubeExporter::pimpl::write_session_file_format(const std::shared_ptr<Measurement>& measurement,
                                                    const std::shared_ptr<const GeneralExportSettings>& general,
                                                    bool source_is_session, const std::filesystem::path& target)
{
    std::scoped_lock lock(mutex);
    auto copy = measurement->makeFlatCopy(true);
    if (source_is_session) {
        // Stored under the name an export of it gets, so frames of several source files stay apart.
        copy->setName(detail::export_base_name(*measurement));
    }

    bool started = false;
    if (!session_file || _needToChangeSession(measurement, source_is_session, target)) {
        started = _startNewSessionFile(measurement, *general, source_is_session, target);
        if (!session_file) {
            return false;  // the first target file exists and was skipped
        }
    }
    const bool fragmentation = settings->get_allow_fragmentation();
    if (!fragmentation) {
        for (const auto& [kind, details] : reference_details) {
            set_and_write_reference_cached(measurement.get(), copy, source_is_session, "", details.item_name, kind,
                                           false, session_file);
        }
    }
    if (started && !session_file->has_calib_saved()) {
        log_debug("Saving calib to session...");
        if (source_is_session) {
            utils::attach_session_calibration(*copy, *measurement);
        } else {
            try {
                copy->read_calib_file();
            } catch (const common::exception_file_not_found&) {
                log_error(
                    wformat(translate(
                        "Exporter: Could not locate calibration for file '{1}', exported file may be unusable!")) %
                        to_wstr_replacing(measurement->getContainingFolderPath()),
                    "vurex_libs");
            }
        }
        if (const auto stored = copy->getCalibFile(); !stored || stored->stored_calibration.empty()) {
            log_warning(translate_replacing("Session file '" + session_file->get_path() +
                                            "' stores no calibration: the measurement carries none."),
                        "vurex_libs");
        }
    }
    for (const auto& [kind, details] : reference_details) {
        log_debug("Check reference " + details.item_name);
        set_and_write_reference_cached(measurement.get(), copy, source_is_session, session_file->get_path(),
                                       details.item_name, kind, true, session_file);
    }
    _notify_thumbnail(measurement);
    log_debug("Trimming measurement...");
    utils::applyExportTrim(*copy, settings->get_full_export());
    const bool accepted = session_file->write(copy);

    if (info_enabled) {
        const std::uint32_t seq = copy->get_sequenceNo();
        if (last_info_sequence_no < seq - 1) {
            fillInInfoFileWithDropped(last_info_sequence_no + 1, seq);
        }
        last_info_sequence_no = seq;
        write_info(frame_label(seq) + (accepted ? "Name=" + copy->getName() : std::string("dropped")) + '\n');
    }
    if (fragmentation) {
        session_file->flush();
        session_file.reset();
    }
    if (!accepted) {
        log_debug("Export failed.");
    }
    return accepted;
}

bool CubeExporter::pimpl::_needToChangeSession(const std::shared_ptr<Measurement>& measurement, bool source_is_session,
                                               const std::filesystem::path& target) const
{
    if (!first_sequence_no ||
        measurement->get_sequenceNo() - *first_sequence_no >= static_cast<std::uint32_t>(overflow_limit)) {
        return true;
    }
    return _createSessionFileName(measurement, source_is_session, target) != session_path;
}

std::filesystem::path CubeExporter::pimpl::_createSessionFileName(const std::shared_ptr<Measurement>& measurement,
                                                                  bool source_is_session,
                                                                  const std::filesystem::path& target) const
{
    const std::string extension = "." + data::SessionFile::extension_recording;
    if (settings->get_allow_fragmentation()) {
        const std::string name = source_is_session ? detail::export_base_name(*measurement) : measurement->getName();
        detail::check_file_name_component(name);
        return target / (name + extension);
    }
    const std::string run = measurement->get_sessionName() + "_" + padded(measurement->get_videoNo(), 3);
    detail::check_file_name_component(run);
    const std::filesystem::path candidate = target / run;

    std::filesystem::path open_name = session_path;
    open_name.replace_extension();
    const std::string open_file = open_name.filename().string();
    if (const auto plus = open_file.rfind('+'); plus != std::string::npos) {
        open_name = open_name.parent_path() / open_file.substr(0, plus);
    }
    if (candidate.string() != open_name.string()) {
        return target / (run + extension);
    }
    std::uint32_t split = split_count;
    if (reference_state && !(*reference_state == _getMesuReferenceFingerprint(measurement))) {
        ++split;
    }
    return target / (run + (split == 0 ? std::string() : "+" + padded(split, 2)) + extension);
}

bool CubeExporter::pimpl::_startNewSessionFile(const std::shared_ptr<Measurement>& measurement,
                                               const GeneralExportSettings& general, bool source_is_session,
                                               const std::filesystem::path& target)
{
    // Refused before anything is changed: the file would otherwise be opened, or an existing one removed, first.
    if (settings->get_soft_limit() == 0 || settings->get_hard_limit() == 0) {
        throw common::exception_invalid_argument(translate("Can't set buffers sizes with zero or smaller"), 1);
    }
    const data::SessionFileHeader header = header_of(*measurement);
    // Looked up before anything is changed or written, so a mode without name leaves no half-made file.
    const std::string mode_text = info_enabled ? operating_mode_text(header.operating_mode) : std::string();

    utils::create_folder(target);
    const std::uint32_t seq = measurement->get_sequenceNo();
    if (!first_sequence_no) {
        first_sequence_no = seq;
        last_info_sequence_no = seq;
    } else if (seq - *first_sequence_no >= static_cast<std::uint32_t>(overflow_limit)) {
        if (last_info_sequence_no < seq - 1) {
            fillInInfoFileWithDropped(last_info_sequence_no + 1, seq);
            // Listed in the file they belong to, not again at the top of the next one.
            last_info_sequence_no = seq - 1;
        }
        log_info(translate("Starting new session file to limit filesize"), "vurex_libs");
        ++split_count;
        first_sequence_no = seq;
    }
    auto fingerprint = _getMesuReferenceFingerprint(measurement);
    if (reference_state && !(*reference_state == fingerprint)) {
        ++split_count;
        first_sequence_no = seq;
    }
    reference_state = std::move(fingerprint);
    log_debug("need to create new session file.");
    thumbnail_written = false;

    const std::filesystem::path name = _createSessionFileName(measurement, source_is_session, target);
    if (session_file && name == session_path) {
        return false;  // never remove or reopen the file being written
    }
    // A link at the name counts as a file there, a dangling one too: the new file is made in its place, never
    // through it.
    std::error_code status_error;
    if (std::filesystem::exists(std::filesystem::symlink_status(name, status_error))) {
        if (!settings->get_allow_overwrite()) {
            if (general.is_permissive()) {
                log_warning(translate("Skipping file, because it already exists."), "vurex_libs");
                return false;
            }
            log_error("File already exists - aborting!");
            throw common::exception_filesystem(translate("File already exists."), 1);
        }
        log_warning(wformat(translate("Overwriting file {1}, as explicitly set.")) % to_wstr_replacing(name.string()),
                    "vurex_libs");
        std::filesystem::remove(name);
    }
    if (session_file) {
        log_debug("Closing previous session...");
        close_in_background();
    }
    session_file = std::make_shared<data::SessionFile>(
        name, data::SessionFile::IOmode::create,
        data::SessionFile::session_file_settings_t{!settings->get_allow_drop(), settings->get_soft_limit(),
                                                   settings->get_hard_limit(), settings->get_max_queue_time()});
    session_path = name;
    log_debug("Writing session header...");
    session_file->write(header);
    if (info_enabled) {
        log_debug("Writing to info file...");
        std::filesystem::path info_path = name;
        info_path.replace_extension(".info");
        info_file.reset();
        try {
            // Made beside its name and renamed over it before the first line: a link planted at the name is
            // replaced, never written through, and readers see the file grow from its start.
            info_file.emplace(info_path);
            info_file->publish();
        } catch (const common::exception_filesystem& error) {
            info_file.reset();
            log_debug(error.pretty());
            throw common::exception_filesystem(
                translate_replacing("Could not open info file '" + info_path.string() + "'."), 1);
        }
        write_info("OperationMode: " + mode_text + '\n');
        if (header.fps) {
            std::ostringstream fps;
            fps << "FPS: " << *header.fps << '\n';
            write_info(fps.str());
        }
    }
    return true;
}

void CubeExporter::pimpl::fillInInfoFileWithDropped(std::uint32_t first, std::uint32_t end)
{
    if (!info_enabled) {
        return;
    }
    for (std::uint32_t n = first; n < end; ++n) {
        write_info(frame_label(n) + "dropped\n");
    }
}

void CubeExporter::pimpl::write_info(const std::string& text)
{
    if (info_file && !info_file->write(text.data(), text.size())) {
        log_debug("Could not write to the info file '" + info_file->target().string() + "'.");
    }
}

void CubeExporter::pimpl::close_in_background()
{
    // Threads that have finished are joined as this one starts, so the set stays short over a long recording.
    const common::thread_role& role = closing_thread_role();
    closers.start([file = std::move(session_file), &role]() mutable { close_session_file(std::move(file), role); });
}

}  // namespace halvex::processing
