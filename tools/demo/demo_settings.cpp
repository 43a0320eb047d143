/*
 * Reads a handful of typed keys from the one shared settings store and writes a line for each,
 * with the effective value beside the key's built-in default. A difference between the two shows
 * that the store overrides that key.
 */
#include "demo_settings.hpp"

#include <halvex/common/literals_filesystem.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/xml_property.hpp>

namespace halvex::demo {
void show_settings(std::ostream& out)
{
    namespace keys = common::literals_settings_file;
    const common::settings_file& store = common::settings_file::instance("");
    // This key has no default to fall back on, so its attribute is read directly; a missing
    // pugixml attribute tests false, which the line printed below turns into "(not set)".
    const pugi::xml_attribute gpu_mode = common::pugixml::property_node(store.get_property(keys::force_gpu_mode.id))
                                             .get_value_attribute();
    out << "  directory: " << (common::literals_filesystem::user_dir / "settings").string() << "\n";
    out << "  " << keys::processing_worker_thread_count.id << " (int, default "
        << keys::processing_worker_thread_count.default_value
        << "): " << store.get(keys::processing_worker_thread_count) << "\n";
    out << "  " << keys::processing_thread_sched.id << " (text, default " << keys::processing_thread_sched.default_value
        << "): " << store.get(keys::processing_thread_sched) << "\n";
    out << "  " << keys::driver_thread_sched.id << " (text, default " << keys::driver_thread_sched.default_value
        << "): " << store.get(keys::driver_thread_sched) << "\n";
    out << "  " << keys::normalization_adjustment_factor.id << " (float, default "
        << keys::normalization_adjustment_factor.default_value
        << "): " << store.get(keys::normalization_adjustment_factor) << "\n";
    // std::boolalpha stays set on the caller's stream, so bools printed to it later also appear as
    // true or false.
    out << "  " << keys::enable_cube_prefetching.id << " (bool, default " << std::boolalpha
        << keys::enable_cube_prefetching.default_value << "): " << store.get(keys::enable_cube_prefetching) << "\n";
    out << "  " << keys::force_gpu_mode.id << " (text, no default): " << (gpu_mode ? gpu_mode.value() : "(not set)")
        << "\n";
    // A key given as a plain string carries no default of its own, so the call supplies one, 42.
    out << "  "
        << "unset_key (int, default 42): " << store.get<int>("unset_key", 42) << "\n";
}
}  // namespace halvex::demo
