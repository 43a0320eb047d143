/*
 * Builds one settings document out of a directory of XML files and answers typed lookups from it.
 * A load starts with an empty root, reads the files in path order within limits on size, count and
 * depth, checks each against the embedded schema, copies its entries under the root and then
 * checks the merged result. Lookups return the caller's default where no usable value is found.
 * Text for logs and callers comes from a redacted copy, while the live document keeps the real
 * values.
 */
#include <halvex/common/settings_file.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/environment_variable.hpp>
#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/file_kinds.hpp>
#include <halvex/common/literals_filesystem.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_secrets.hpp>
#include <halvex/common/version.hpp>
#include <halvex/common/xml_depth.hpp>
#include <halvex/common/xml_document.hpp>
#include <halvex/common/xml_property.hpp>
#include <halvex/common/xml_validator.hpp>

#include "settings_file_bounds.hpp"

namespace halvex::common {
namespace impl::literals {
const std::string settings_file_root_node = "settings";
const std::filesystem::path settings_dir = literals_filesystem::user_dir / "settings";
// Built from the line above: objects at namespace scope in one source file are initialised from
// top to bottom, so the order matters.
const std::filesystem::path core_settings_file = settings_dir / "core.settings";
}  // namespace impl::literals

namespace {
namespace fs = std::filesystem;
constexpr const char* logger_name = "vurex_libs";

// Environment variables that once configured the library, and the key that replaces each.
constexpr std::array<std::pair<const char*, const char*>, 13> deprecated_variables{{
    {"HALVEXDIR", "measurement_dir"},
    {"SOAPPORT", "soap_port"},
    {"HALVEX_GPS_PORT", "gps_port"},
    {"HALVEX_GPS_BAUD", "gps_baud"},
    {"HALVEX_GPS_DATABITS", "gps_databits"},
    {"HALVEX_GPS_STOPBITS", "gps_stopbits"},
    {"HALVEX_GPS_PARITY", "gps_parity"},
    {"GPIORAWFPS", "max_raw_fps"},
    {"GPIOREFFPS", "max_ref_fps"},
    {"AUTOEXPMAXFPS", "auto_exp_max_fps"},
    {"SIMDATADIR", "simdata_directory"},
    {"HALVEXNOVALIDINIT", "no_valid_init"},
    {"SLOWFPS", "view_fps"},
}};

std::wstring path_text(const fs::path& path)
{
    return to_wstr_replacing(path.string());
}

void check_deprecated_all()
{
    for (const auto& [variable, key] : deprecated_variables) {
        settings_file::check_deprecated(variable, key);
    }
}

// Only children are copied from the files, so the merged root must bring its own version and
// namespace attributes.
std::shared_ptr<pugi::xml_document> make_empty_settings()
{
    auto document = std::make_shared<pugi::xml_document>();
    pugi::xml_node root = document->append_child(impl::literals::settings_file_root_node.c_str());
    root.append_attribute("version").set_value(version::build_description().c_str());
    root.append_attribute("xmlns").set_value(settings_namespace_uri().c_str());
    return document;
}

// The settings files of a directory, sorted by path so the merged document does not depend on the
// order in which the file system lists them.
std::vector<fs::path> get_settings_files(const fs::path& directory)
{
    // With an error code, is_directory answers false instead of throwing. A missing directory thus
    // ends in a warning and an empty list, and the load goes on with no files.
    std::error_code error;
    if (!fs::is_directory(directory, error)) {
        log_warning(wformat(translate("Required directory '{1}' not found.")) % path_text(directory), logger_name);
        return {};
    }
    log_debug("Load settings from " + directory.string());
    if (!fs::is_directory(directory, error)) {
        log_error(wformat(translate("Invalid path to settings files: {1}.")) % path_text(directory), logger_name);
        throw exception_filesystem(translate("filesystem exception"), 1);
    }
    std::vector<fs::path> files;
    try {
        // Lists this directory only, without its subdirectories. A failure of the listing itself
        // ends the load, unlike one of a single entry.
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            try {
                // A directory that happens to carry the extension is no settings file.
                const bool include = is_settings_file(entry.path()) && !entry.is_directory();
                log_debug(std::string("Searching for settings files. ") + (include ? "Including" : "Ignoring") + " '" +
                          entry.path().string() + "'");
                if (include) {
                    files.push_back(entry.path());
                }
            } catch (const std::exception&) {
                // One entry that cannot be examined does not end the listing.
            }
        }
    } catch (const fs::filesystem_error&) {
        throw exception_filesystem(translate("Failed to search settings files"), 1);
    }
    std::sort(files.begin(), files.end());
    return files;
}

void warn_past_directory_bound(const fs::path& file, const settings_limits& limits)
{
    log_warning(wformat(translate("Settings file '{1}' would take the settings directory past {2} files or {3} "
                                  "bytes; it is ignored.")) %
                    path_text(file) % limits.max_files % limits.max_total_bytes,
                logger_name);
}

// The root's text with the values of secret keys replaced, for text that is logged or stored.
std::string redacted_text(const pugi::xml_node& root)
{
    // Works on a deep copy, so the values that lookups use stay as they are.
    pugi::xml_document copy;
    pugi::xml_node copied_root = copy.append_copy(root);
    for (pugi::xml_node property : copied_root.children("property")) {
        if (!is_secret_settings_key(property.attribute("id").value())) {
            continue;
        }
        // The value is overwritten rather than removed, which still shows that the key is set.
        // Child nodes go as well, since text below the element could carry the secret too.
        if (pugi::xml_attribute value = property.attribute("value")) {
            value.set_value(std::string(redacted_settings_value).c_str());
        }
        while (pugi::xml_node child = property.first_child()) {
            property.remove_child(child);
        }
    }
    return pugixml::node_to_string(copied_root);
}
}  // namespace

// root is a bare handle into document and owns nothing, so the two are set and cleared together.
struct settings_file::Impl {
    void load(const fs::path& directory, const settings_limits& limits);

    std::shared_ptr<pugi::xml_document> document;
    pugi::xml_node root;
};

// Fills document and root or, on failure, clears both and rethrows. A file beyond a directory
// limit or nested too deep is skipped with a warning, while one that breaks the schema ends the
// whole load.
void settings_file::Impl::load(const fs::path& directory, const settings_limits& limits)
{
    // No lock: a load shares nothing with another store's load (the process-wide store is built under
    // the guard of its static), and the log records it writes may reach caller code.
    try {
        const xml_validator validator(
            {{get_embedded_ressource__settings_xsd(), get_embedded_ressource__settings_xsd_len(), "settings"}});
        auto merged = make_empty_settings();
        pugi::xml_node merged_root = merged->child(impl::literals::settings_file_root_node.c_str());
        const std::vector<fs::path> files = get_settings_files(directory);
        if (files.empty()) {
            log_warning(translate("No settings files found."), logger_name);
        }
        // The whole directory is bounded too: many files within the bound of one must not add up to minutes of
        // parsing and gigabytes of memory at start-up.
        std::size_t loaded_files = 0;
        // Stays at or below max_total_bytes, so the subtraction in the size test below cannot wrap
        // around.
        std::uintmax_t loaded_bytes = 0;
        for (const fs::path& file : files) {
            // Goes on instead of leaving the loop, so each remaining file gets its own warning.
            if (loaded_files == limits.max_files) {
                warn_past_directory_bound(file, limits);
                continue;
            }
            auto content = detail::read_settings_file(file, limits.max_file_bytes);
            if (!content) {
                continue;
            }
            // A file that does not fit does not end the loop: with a limit of 100 and 70 loaded,
            // one of 40 is skipped and a later one of 20 still gets in.
            if (content->size() > limits.max_total_bytes - loaded_bytes) {
                warn_past_directory_bound(file, limits);
                continue;
            }
            // Counted before parsing, so a file dropped later for its depth has still used up its
            // share, as its parsing was paid for. The size must be taken before content is moved
            // away.
            ++loaded_files;
            loaded_bytes += content->size();
            const auto file_document = pugixml::parse_document(std::move(*content), file.string());
            // Comes ahead of validation and copying, so neither has to walk a document nested
            // beyond the limit.
            if (nests_deeper_than(*file_document, limits.max_depth)) {
                log_warning(wformat(translate("Settings file '{1}' nests elements deeper than {2} levels; it is "
                                              "ignored.")) %
                                path_text(file) % limits.max_depth,
                            logger_name);
                continue;
            }
            const pugi::xml_node file_root = file_document->child(impl::literals::settings_file_root_node.c_str());
            if (!validator.testNode(file_root)) {
                log_error(wformat(translate("Schema verification failed for '{1}'.")) % path_text(file), logger_name);
                throw exception_parse_error(translate("parse error exception"), 1);
            }
            // append_copy copies deeply, which lets file_document die at the end of the iteration.
            for (const pugi::xml_node& child : file_root.children()) {
                if (!merged_root.append_copy(child)) {
                    log_error(translate("Failed to append node."), logger_name);
                }
            }
        }
        // Moving the shared_ptr does not move the document it owns, so merged_root stays valid.
        document = std::move(merged);
        root = merged_root;
        // The schema's uniqueness rule on the merged root catches a key that two files set.
        if (!validator.testNode(root)) {
            throw exception_parse_error(
                translate("Merged '.settings' is invalid. Clear settings directory user/settings and re-install "
                          "application."),
                1);
        }
        check_deprecated_all();
    } catch (...) {
        document.reset();
        root = pugi::xml_node();
        // The bare throw below passes the same exception on, so the constructor fails and no
        // half-loaded store can be used.
        exception_handler(translate("Failed to initialize settings"), level::error, false, logger_name);
        throw;
    }
}

// Concurrent first callers wait while one of them loads. Nothing reached from the load may call
// this function, as re-entering the initialisation of a static is undefined.
settings_file& settings_file::instance(std::string directory)
{
    // Only the first call's argument counts; a throwing construction leaves the static unbuilt, so the
    // next call tries again with its own argument.
    static settings_file store(directory.empty() ? impl::literals::settings_dir : fs::path(directory));
    return store;
}

settings_file::settings_file(fs::path directory, settings_limits limits) : impl_(std::make_unique<Impl>())
{
    impl_->load(directory, limits);
}

// Defaulted here because destroying impl_ needs the full type of Impl.
settings_file::~settings_file() = default;

// The result refers into the live document and must not outlive this store.
pugi::xpath_node settings_file::get_property(std::string key) const
{
    return pugixml::property_by_id(pugi::xpath_node(impl_->root), key);
}

template <typename T>
T settings_file::get(const key_default<std::string, T>& key) const
{
    return get<T>(key.id, key.default_value);
}

// An absent value attribute and text that does not convert both give default_value, without an
// exception.
template <typename T>
T settings_file::get(const std::string& key, T default_value) const
{
    return pugixml::evaluate_attribute<T>(pugixml::property_node(get_property(key)).get_value_attribute(),
                                          std::move(default_value));
}

// The template bodies are visible only here, so get works for these five types; another type needs
// its two lines or the caller does not link.
template int settings_file::get<int>(const key_default<std::string, int>&) const;
template float settings_file::get<float>(const key_default<std::string, float>&) const;
template double settings_file::get<double>(const key_default<std::string, double>&) const;
template bool settings_file::get<bool>(const key_default<std::string, bool>&) const;
template std::string settings_file::get<std::string>(const key_default<std::string, std::string>&) const;
template int settings_file::get<int>(const std::string&, int) const;
template float settings_file::get<float>(const std::string&, float) const;
template double settings_file::get<double>(const std::string&, double) const;
template bool settings_file::get<bool>(const std::string&, bool) const;
template std::string settings_file::get<std::string>(const std::string&, std::string) const;

std::string settings_file::to_string() const
{
    return redacted_text(impl_->root);
}

void settings_file::log_current_settings() const
{
    log_debug("current settings: " + redacted_text(impl_->root));
}

// Changes the document in memory only; the files are not touched and the schema is not checked
// again. Neither this method nor the lookups lock, so call it while no other thread uses the
// store.
void settings_file::force_property(const std::string& key, const std::string& value)
{
    log_warning("Non productive option force_property found");
    for (pugi::xml_node child : impl_->root.children()) {
        const pugi::xml_attribute id = child.attribute("id");
        if (id && std::string_view(id.value()) == key) {
            pugi::xml_attribute value_attribute = child.attribute("value");
            // set_value on a null attribute does nothing, so one has to be appended first.
            if (!value_attribute) {
                value_attribute = child.append_attribute("value");
            }
            value_attribute.set_value(value.c_str());
            return;
        }
    }
    // Reached only when no child carries the key, so no second entry is made for it.
    pugi::xml_node property = impl_->root.append_child("property");
    property.append_attribute("id").set_value(key.c_str());
    property.append_attribute("value").set_value(value.c_str());
}

// A variable that is set changes no setting; the debug line names the key that takes its place.
void settings_file::check_deprecated(const std::string& variable, const std::string& key)
{
    // Only whether it is set matters; its value is never read.
    if (environment_variable(variable, "").exists()) {
        log_debug("Detected environment variable \"" + variable + "\". This environment variable is ignored. " +
                  "Instead set " + key + " in " + impl::literals::core_settings_file.string() +
                  ". Delete this environment variable to avoid this message.");
    }
}
}  // namespace halvex::common
