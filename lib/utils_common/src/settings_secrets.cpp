/*
 * Decides whether a settings key names a secret, first by a fixed list of suffixes and then by a
 * process-wide set of registered keys. register_secret_settings_key fills that set, and both
 * functions hold the registry's mutex while they touch it.
 */
#include <halvex/common/settings_secrets.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

namespace halvex::common {
namespace {
constexpr std::array<std::string_view, 5> secret_suffixes{"_secret", "_password", "_passphrase", "_seed", "_seed_file"};

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only text is lowered, so suffix must already be lower case: "DB_PASSWORD" matches "_password".
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix)
{
    if (suffix.size() > text.size()) {
        return false;
    }
    text.remove_prefix(text.size() - suffix.size());
    return std::equal(text.begin(), text.end(), suffix.begin(), [](char a, char b) { return lower(a) == b; });
}

struct registry {
    std::mutex mutex;  // guards keys
    // The transparent comparator lets find take a string_view without building a string.
    std::set<std::string, std::less<>> keys;
};

registry& secret_registry()
{
    static registry instance;
    return instance;
}
}  // namespace

bool is_secret_settings_key(std::string_view key)
{
    for (std::string_view suffix : secret_suffixes) {
        if (ends_with_ignoring_case(key, suffix)) {
            return true;
        }
    }
    registry& r = secret_registry();
    const std::scoped_lock lock(r.mutex);
    // Registered keys match exactly, case included, unlike the suffixes.
    return r.keys.find(key) != r.keys.end();
}

void register_secret_settings_key(std::string key)
{
    registry& r = secret_registry();
    const std::scoped_lock lock(r.mutex);
    r.keys.insert(std::move(key));
}
}  // namespace halvex::common
