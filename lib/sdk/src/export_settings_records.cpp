/*
 * Converts the plain C export records into shared, read-only settings objects, from which the
 * exporter creation functions build their exporters. Each function reads one record and keeps no
 * state between calls. Flags count as set for any non-zero value, and enumerations are cast
 * without a range check, so an unknown number travels on into the core.
 */
#include "export_settings_records.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <halvex/data/session_file.hpp>

#include "c_text.hpp"

namespace halvex::sdk {

namespace {
/// A 32-bit count widened with its sign, so -1 becomes the largest count.
std::uint64_t widened(int value)
{
    // A limit of 100 stays 100, while -1 becomes 18446744073709551615, a count that no queue
    // reaches.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}
}  // namespace

// The narrowing casts wrap: a multiplier of 256 arrives as 0 and 257 as 1.
std::shared_ptr<const processing::GeneralExportSettings>
get_general_settings(const vurex_export_general_settings_t& record)
{
    using Settings = processing::GeneralExportSettings;
    // Only the low 8 bits of the multiplier and of the two enumerations count.
    return std::make_shared<const Settings>(
        std::filesystem::path(read_c_text(record.export_dir)), read_c_text(record.channel_selection),
        static_cast<std::uint8_t>(record.spectra_multiplier), record.pan_scale,
        static_cast<Settings::InterpolationType>(static_cast<std::uint8_t>(record.pan_sharpening_interpolation_type)),
        static_cast<Settings::Algorithm>(static_cast<std::uint8_t>(record.pan_sharpening_algorithm)),
        record.pre_pan_sharpen_cube != 0, record.add_pan != 0, record.add_fullres_pan != 0, record.permissive != 0,
        record.blend_opacity);
}

std::shared_ptr<const processing::CubeExportSettings> cube_settings(const vurex_export_cube_settings_t& record)
{
    std::optional<data::SessionFileHeader> header;
    // Without the session file the header stays empty, and the record's mode and frame rate are
    // ignored.
    if (record.allow_session_file != 0) {
        header.emplace();
        header->operating_mode = static_cast<data::OperatingMode::OperatingMode>(
            static_cast<std::uint8_t>(record.operation_mode));
        // A negative or NaN rate fails this test and leaves the header's initial `fps`; 0.0 is
        // passed on.
        if (record.fps >= 0.0) {
            header->fps = record.fps;
        }
    }
    // The queue time keeps its sign, so -1 stays -1 ms, whereas a limit of -1 turns into the
    // largest count.
    return std::make_shared<const processing::CubeExportSettings>(
        record.allow_fragmentation != 0, record.allow_overwrite != 0, record.allow_session_file != 0, header,
        record.write_info_file != 0, record.allow_drop != 0, widened(record.soft_limit), widened(record.hard_limit),
        std::chrono::milliseconds(static_cast<std::int64_t>(record.max_queue_time)), record.full_export != 0);
}

std::shared_ptr<const processing::TiffExportSettings> tiff_settings(const vurex_export_tiff_settings_t& record)
{
    return std::make_shared<const processing::TiffExportSettings>(
        static_cast<processing::TiffFormat::TiffFormat>(record.format),
        static_cast<processing::CompressionAlgorithm::CompressionAlgorithm>(record.compression_format));
}

}  // namespace halvex::sdk
