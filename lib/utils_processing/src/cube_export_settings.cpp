/*
 * Stores the options of the cube exporter exactly as they are passed in.
 */
#include <halvex/processing/cube_export_settings.hpp>

#include <utility>

#include <halvex/common/log.hpp>

namespace halvex::processing {

// Nothing is checked or clamped, so a soft limit above the hard limit is kept as given. The header
// is taken by value and moved into its member, which spares a second copy; an empty optional stays
// empty.
CubeExportSettings::CubeExportSettings(bool allow_fragmentation, bool allow_overwrite, bool allow_session_file,
                                       std::optional<data::SessionFileHeader> session_file_hdr, bool write_info_file,
                                       bool allow_drop, std::uint64_t soft_limit, std::uint64_t hard_limit,
                                       std::chrono::milliseconds max_queue_time, bool full_export)
    : allow_fragmentation_(allow_fragmentation), allow_overwrite_(allow_overwrite),
      allow_session_file_(allow_session_file), write_info_file_(write_info_file), allow_drop_(allow_drop),
      soft_limit_(soft_limit), hard_limit_(hard_limit), max_queue_time_(max_queue_time),
      session_file_hdr_(std::move(session_file_hdr)), full_export_(full_export)
{
}

}  // namespace halvex::processing
