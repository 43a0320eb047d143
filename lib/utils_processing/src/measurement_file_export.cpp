// Measurement-file writing of the cube exporter: the trimmed measurement, and beside it a "Calibration" folder with
// its calibration files and references.
#include <string>
#include <system_error>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>

#include "cube_exporter_impl.hpp"
#include "export_conventions.hpp"
#include "replacing_file.hpp"

namespace halvex::processing {

namespace measurement_file_export_detail {
/// Writes `text` as a new file `path` unless a regular file is there already (it holds the same calibration: the name
/// is the calibration's own). Written beside and renamed over the name, so a link planted there is replaced, never
/// followed. A file that cannot be written costs only itself: the export goes on without it.
void write_once(const std::filesystem::path& path, const std::string& text)
{
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
        return;
    }
    try {
        detail::write_replacing(path, text);
    } catch (const common::exception_filesystem& failure) {
        log_warning(translate_replacing("Could not write calibration file '" + path.string() + "'."), "vurex_libs");
        log_debug(failure.pretty());
    }
}
}  // namespace measurement_file_export_detail

bool CubeExporter::pimpl::write_legacy_measurement_format(const std::shared_ptr<data::Measurement>& measurement,
                                                          const std::shared_ptr<const GeneralExportSettings>&,
                                                          bool source_is_session, const std::filesystem::path& target)
{
    auto copy = measurement->makeFlatCopy(true);
    copy->setPath(target.string());
    if (source_is_session) {
        copy->setName(detail::export_base_name(*measurement));
        utils::attach_session_calibration(*copy, *measurement);
    } else {
        detail::check_file_name_component(copy->getName());
        copy->read_calib_file();
    }
    {
        std::scoped_lock lock(mutex);
        const std::filesystem::path calibration_folder = target / "Calibration";
        utils::create_folder(target);
        utils::create_folder(calibration_folder);
        const auto calibration = copy->getCalibFile();
        const std::string& factory_name = copy->getUniqueFactoryFilename();
        if (calibration && !calibration->stored_calibration.empty() && !factory_name.empty()) {
            detail::check_file_name_component(factory_name);
            measurement_file_export_detail::write_once(calibration_folder / factory_name,
                                                       calibration->stored_calibration);
            if (calibration->stored_delta) {
                std::string delta_name = factory_name;
                delta_name.back() = 'c';
                measurement_file_export_detail::write_once(calibration_folder / delta_name, *calibration->stored_delta);
            }
        } else {
            log_warning(translate_replacing("Measurement file '" + copy->getFilePath() +
                                            "' is exported without calibration: the measurement carries none."),
                        "vurex_libs");
        }
        for (const auto& [kind, details] : reference_details) {
            set_and_write_reference_cached(measurement.get(), copy, source_is_session, calibration_folder.string(),
                                           details.item_name, kind, true, nullptr);
        }
    }
    utils::applyExportTrim(*copy, settings->get_full_export());
    // False when an existing file is kept because overwriting is off; the caller learns that nothing was stored.
    return copy->save(settings->get_allow_fragmentation(), settings->get_allow_overwrite());
}

}  // namespace halvex::processing
