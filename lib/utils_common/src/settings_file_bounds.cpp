/*
 * Loads one settings file under a size limit and turns each refusal into a logged warning and an
 * empty result. read_regular_file does the reading and reports why it refused; read_settings_file
 * picks the message for that reason, and warn_ignored fills in the file name.
 */
#include "settings_file_bounds.hpp"

#include <utility>

#include <halvex/common/log.hpp>
#include <halvex/common/regular_file.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common::detail {
namespace {
namespace fs = std::filesystem;
constexpr const char* logger_name = "vurex_libs";

void warn_ignored(const char* id, const fs::path& file)
{
    log_warning(wformat(translate(id)) % to_wstr_replacing(file.string()), logger_name);
}
}  // namespace

std::optional<std::string> read_settings_file(const fs::path& file, std::uintmax_t max_bytes)
{
    file_content content = read_regular_file(file, max_bytes);
    switch (content.refusal) {
    // content is a local about to end, so its bytes are moved into the result; without the move
    // this member would be copied.
    case file_refusal::none: return std::move(content.bytes);
    case file_refusal::not_regular:
        warn_ignored("Settings file '{1}' is not a regular file; it is ignored.", file);
        break;
    // Logged directly because this message has a second placeholder, the limit, which warn_ignored
    // cannot fill.
    case file_refusal::too_large:
        log_warning(wformat(translate("Settings file '{1}' is larger than {2} bytes; it is ignored.")) %
                        to_wstr_replacing(file.string()) % max_bytes,
                    logger_name);
        break;
    case file_refusal::missing:
    case file_refusal::unreadable:
        // A dangling link or a file that cannot be read is skipped like a pipe: one entry never stops the start.
        warn_ignored("Settings file '{1}' cannot be read; it is ignored.", file);
        break;
    }
    return std::nullopt;
}
}  // namespace halvex::common::detail
