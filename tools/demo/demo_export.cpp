/*
 * Writes a measurement to disk as TIFF and ENVI and lists the resulting files with their sizes.
 * show_export reads the measurement stored by an earlier section, so that section has to run
 * first, while export_tiff_and_envi takes one already in memory. Both build an exporter from
 * settings_for plus format-specific settings, apply it, and pass the target directory to
 * list_files.
 */
#include "demo_export.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <halvex/data/measurement.hpp>
#include <halvex/processing/envi_exporter.hpp>
#include <halvex/processing/tiff_exporter.hpp>

namespace halvex::demo {

namespace demo_export_detail {
namespace {

// The common settings differ between exports in the target directory alone, so files from
// different formats and layouts are produced under the same options.
std::shared_ptr<const processing::GeneralExportSettings> settings_for(const std::filesystem::path& dir)
{
    using Settings = processing::GeneralExportSettings;
    return std::make_shared<const Settings>(dir, "all", 1, 0.0, Settings::InterpolationType::Nearest,
                                            Settings::Algorithm::Noop, false, false, false, false, 0.0);
}

// Looks at the directory itself, not at its subdirectories, and throws when it does not exist, so
// it has to follow an export. Sorting is needed because directory_iterator gives no fixed order.
void list_files(const std::filesystem::path& dir, std::ostream& out)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        out << "    " << file.string() << "  " << std::filesystem::file_size(file) << " bytes\n";
    }
}

}  // namespace
}  // namespace demo_export_detail

void show_export(const std::filesystem::path& out_dir, std::ostream& out)
{
    using namespace demo_export_detail;
    namespace processing = halvex::processing;
    // The processed measurement of the measurement section, as it was stored.
    const auto measurement = std::make_shared<data::Measurement>((out_dir / "measurements" / "demo.qv3").string(),
                                                                 true);
    const auto export_dir = out_dir / "export";
    // Clears the results of an earlier run, so the listings show files from this run only; a
    // directory that does not exist yet is no error. The stored measurement lies outside this
    // tree.
    std::filesystem::remove_all(export_dir);

    const std::pair<const char*, processing::TiffFormat::TiffFormat> layouts[] = {
        {"Single", processing::TiffFormat::Single},
        {"MultiChannel", processing::TiffFormat::MultiChannel},
        {"MultiPage", processing::TiffFormat::MultiPage},
    };
    // The name serves as both directory and label, so each layout writes to a place of its own,
    // such as export/tiff/Single, and its files are listed apart from the others.
    for (const auto& [name, format] : layouts) {
        const auto dir = export_dir / "tiff" / name;
        const processing::TiffExporter exporter(
            settings_for(dir),
            std::make_shared<const processing::TiffExportSettings>(format, processing::CompressionAlgorithm::LZW));
        exporter.apply(measurement);
        out << "  TIFF, layout " << name << ":\n";
        list_files(dir, out);
    }
    const auto envi_dir = export_dir / "envi";
    const processing::EnviExporter envi(settings_for(envi_dir),
                                        std::make_shared<const processing::EnviExportSettings>());
    envi.apply(measurement);
    out << "  ENVI:\n";
    list_files(envi_dir, out);
}

void export_tiff_and_envi(const std::shared_ptr<data::Measurement>& measurement, const std::filesystem::path& dir,
                          std::ostream& out)
{
    using namespace demo_export_detail;
    const processing::TiffExporter tiff(
        settings_for(dir / "tiff"), std::make_shared<const processing::TiffExportSettings>(
                                        processing::TiffFormat::MultiChannel, processing::CompressionAlgorithm::LZW));
    tiff.apply(measurement);
    const processing::EnviExporter envi(settings_for(dir / "envi"),
                                        std::make_shared<const processing::EnviExportSettings>());
    envi.apply(measurement);
    // These names must match the subdirectories used above. Nothing is cleared beforehand here, so
    // files already present in them are listed too.
    for (const char* kind : {"tiff", "envi"})
        list_files(dir / kind, out);
}

}  // namespace halvex::demo
