/*
 * Decides whether a plug-in's required version can run on this engine. The text is split at its
 * first two dots, each part is read leniently as a number, and the three numbers are compared with
 * the engine's constants. An older or equal version returns silently; a newer one is logged and
 * then ends in an exception.
 */
#include "engine_version.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/userplugin/userplugin.hpp>

namespace halvex::userplugin {
namespace engine_version_detail {
namespace {

// As strtol reads it: leading blanks and a sign accepted, digits up to the first other character, 0 without any.
std::int32_t version_part(const std::string& text)
{
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}
}  // namespace
}  // namespace engine_version_detail

void check_required_engine_version(const std::string& required)
{
    const std::size_t first = required.find('.');
    const std::size_t second = first == std::string::npos ? std::string::npos : required.find('.', first + 1);
    if (second == std::string::npos) {
        throw common::exception_parse_error(translate("User plug-in has malformed XML."), 1);
    }
    // Only the dots are mandatory: a part without digits counts as 0, so ".." reads as 0.0.0 and
    // passes.
    const std::int32_t major = engine_version_detail::version_part(required.substr(0, first));
    const std::int32_t minor = engine_version_detail::version_part(required.substr(first + 1, second - first - 1));
    const std::int32_t patch = engine_version_detail::version_part(required.substr(second + 1));
    // A lower part matters only when the parts before it are equal. Against 3.2.0, 2.9.9 is
    // accepted because its major is smaller, while 3.3.0 and 3.2.1 are newer.
    const bool newer = major > engine_major || (major == engine_major && minor > engine_minor) ||
                       (major == engine_major && minor == engine_minor && patch > engine_patch);
    if (!newer) {
        return;
    }
    if (minor == engine_minor && patch > engine_patch) {
        log_error(wformat(translate("User plug-in appears to require a newer engine version ({1}) than installed. "
                                    "Update software to resolve this issue.")) %
                      to_wstr_replacing(required),
                  "vurex_libs");
    }
    // Logged for every newer version: 3.3.0 produces just this line, 3.2.1 the one above as well.
    log_error(wformat(translate("Unsupported user plug-in engine version. Current engine version is: {1}.")) %
                  to_wstr(Userplugin<unsigned char>::getEngineVersion()),
              "vurex_libs");
    throw common::exception_incompatible_version(translate("version incompatible"), 1);
}
}  // namespace halvex::userplugin
