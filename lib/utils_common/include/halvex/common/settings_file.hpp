#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/common/settings_key.hpp>

namespace halvex::common {
/// Bounds on one settings file and on the directory as a whole. A file beyond them is ignored, with a warning
/// naming it; the other files of the directory still load.
struct settings_limits {
    /// Largest file read, in bytes; the shipped settings take a few KiB.
    std::uintmax_t max_file_bytes = 4 * 1024 * 1024;
    /// Deepest element level, the root element being level 1 and a property's content level 3.
    std::size_t max_depth = 32;
    /// Most files loaded from one directory, in name order.
    std::size_t max_files = 64;
    /// Most bytes of all the files loaded together, in name order: the whole directory costs no more than one
    /// file may (about ten seconds and a few hundred MiB at most).
    std::uintmax_t max_total_bytes = 4 * 1024 * 1024;
};

/// The settings store: every "*.settings" file of one directory, validated against the settings schema
/// and merged into one document of `property` elements (key in "id", value text in "value").
/// Immutable after construction: reads take no lock and may run on any number of threads, except
/// `force_property`, which must not run while others read.
class HALVEX_EXPORT settings_file {
public:
    /// The process-wide store. The first call that succeeds builds it from `directory` (an empty text
    /// means `user_dir`/"settings"); later calls return it and ignore their argument. A failed build
    /// throws and leaves the store unbuilt, so the next call tries again.
    static settings_file& instance(std::string directory);

    /// Builds a store from a directory. A missing directory or one without settings files gives an
    /// empty store (logged at warning). Only regular files (also behind a link) within `limits` are read;
    /// others are ignored with a warning each. Throws exception_xml_error for a file that is not
    /// well-formed, exception_parse_error for a file that breaks the schema or a key set in two files, and
    /// exception_filesystem when the directory cannot be listed.
    explicit settings_file(std::filesystem::path directory, settings_limits limits = {});
    ~settings_file();
    settings_file(const settings_file&) = delete;
    settings_file& operator=(const settings_file&) = delete;

    /// The `property` element with this id, or the empty node. Valid while the store lives.
    pugi::xpath_node get_property(std::string key) const;

    /// The key's value as T, or the key's default when the key, its value or a conversion is missing.
    /// Instances: int, float, double, bool, std::string.
    template <typename T>
    T get(const key_default<std::string, T>& key) const;
    /// The value of `key` as T, or `default_value`. Instances: int, float, double, bool, std::string.
    template <typename T>
    T get(const std::string& key, T default_value) const;

    /// The merged document as XML text (tab-indented, no declaration). Values of secret keys
    /// (`is_secret_settings_key`) are replaced by "[redacted]": the text is logged and stored in
    /// measurements.
    std::string to_string() const;

    /// Logs at debug "current settings: " and `to_string()`. Secret keys are looked up now, so a key
    /// registered after the store was built is redacted too; `vurex_init` logs it once modules have
    /// registered their keys.
    void log_current_settings() const;

    /// Sets a key in memory only (no file written, no validation); logs a warning. Not for production.
    void force_property(const std::string& key, const std::string& value);

    /// Logs at debug that a deprecated environment variable is set and ignored, naming the key to use.
    static void check_deprecated(const std::string& variable, const std::string& key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::common
