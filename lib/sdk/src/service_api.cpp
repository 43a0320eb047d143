// The service command of the C interface: force unlocks, access to unfragmented image items, and frames fed from
// files into a live acquisition.

#include <vurex.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <halvex/acquisition/acquisition_context_unlocker.hpp>
#include <halvex/acquisition/generic_acquisition_context.hpp>
#include <halvex/common/code_attempt_limit.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/one_time_code_settings.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/processing/processing_context.hpp>

#include "acquisition_calls.hpp"
#include "call_frame.hpp"
#include "fragment_access.hpp"
#include "service_clock.hpp"

namespace halvex::sdk {
namespace {
std::mutex clock_mutex;
common::seconds_clock fixed_clock;  // empty: the system clock
}  // namespace

common::seconds_clock service_clock()
{
    std::scoped_lock lock(clock_mutex);
    if (fixed_clock) {
        return fixed_clock;
    }
    return common::system_seconds;
}

void set_service_clock(common::seconds_clock clock)
{
    std::scoped_lock lock(clock_mutex);
    fixed_clock = std::move(clock);
}

}  // namespace halvex::sdk

namespace {
using namespace halvex::sdk;

/// A decimal reading as strtol starts one: leading blanks and a sign, digits up to the first other character, no
/// digits give 0. Only the low 32 bits count, so the reading wraps instead of overflowing.
std::uint32_t read_code(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    std::uint32_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10U + static_cast<std::uint32_t>(text[at] - '0');
    }
    return negative ? 0U - value : value;
}

/// The "af" check: its own seed and window 10, and its own attempt limit (guesses at another unlock tell nothing
/// about this seed).
bool check_access_code(std::uint32_t code)
{
    static halvex::common::code_attempt_limit attempts;
    const auto clock = service_clock();
    return attempts.try_code(
        [&] {
            return halvex::common::check_one_time_code(
                halvex::common::literals_settings_file::access_fragmented_seed_file, 10, code, clock);
        },
        clock);
}

/// "fo": "<handle>;<name>;<path>;<name>;<path>...". A last name without a path is ignored; of two equal names the
/// first pair counts.
int inject_files(Frame& frame, const std::string& value)
{
    halvex::log_debug("fo: " + value);
    const auto pieces = halvex::common::split(value, ';');
    if (pieces.size() < 2) {
        // Answered through the catch-all branch of the frame, as a malformed "fo" always was.
        throw std::invalid_argument("fo needs a handle and a name");
    }
    const auto handle = static_cast<std::int32_t>(std::strtol(pieces[0].c_str(), nullptr, 10));
    const auto context = acq_context(handle);
    if (!context) {
        return frame.report(VUREX_STATUS_ERROR, halvex::to_wmsg("Invalid argument"));
    }
    halvex::acquisition::GenericAcquisitionContext::inject_files files;
    for (std::size_t i = 1; i + 1 < pieces.size(); i += 2) {
        halvex::log_debug(pieces[i] + " => " + pieces[i + 1]);
        files.emplace(pieces[i], pieces[i + 1]);  // keeps the first pair of a name
    }
    if (!context->inject(1, files)) {
        return frame.report(VUREX_STATUS_ERROR, halvex::to_wmsg("Invalid argument"));
    }
    return frame.keep_message(VUREX_STATUS_OK);
}

}  // namespace

extern "C" int vurex_set_special(const char* i_command) noexcept
{
    return call_frame(__func__, [&](Frame& frame) {
        if (i_command == nullptr) {
            // Answered through the catch-all branch: the command text cannot be made.
            throw std::invalid_argument("NULL command");
        }
        const std::string command(i_command);
        const auto separator = command.find(":=");
        const auto refused = [&] { return frame.report(VUREX_STATUS_ERROR, halvex::to_wmsg("Invalid argument")); };
        if (separator == std::string::npos) {
            return refused();
        }
        const std::string key = command.substr(0, separator);
        const std::string value = command.substr(separator + 2);
        bool accepted = false;
        if (key == "pc") {
            accepted = halvex::processing::ProcessingContext::unlock_force(read_code(value), service_clock());
        } else if (key == "ac") {
            accepted = halvex::acquisition::AcquisitionContextUnlocker::unlock_force(read_code(value), service_clock());
        } else if (key == "af") {
            accepted = check_access_code(read_code(value));
            allow_access_fragmented().store(accepted);
        } else if (key == "fo") {
            return inject_files(frame, value);
        }
        return accepted ? frame.keep_message(VUREX_STATUS_OK) : refused();
    });
}
