/*
 * Looks up the seed file path under a settings key and checks a code against it, passing the key's
 * id along so refusals can name the setting.
 */
#include <halvex/common/one_time_code_settings.hpp>

#include <utility>

#include <halvex/common/settings_file.hpp>

namespace halvex::common {

bool check_one_time_code(const key_default<std::string, std::string>& seed_file_key, std::uint32_t window,
                         std::uint32_t code, seconds_clock clock)
{
    const auto seed_file = settings_file::instance("").get(seed_file_key);
    return seed_file_lock(seed_file_key.id, seed_file, window, std::move(clock)).check(code);
}

}  // namespace halvex::common
