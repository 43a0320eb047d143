#pragma once
#include <map>
#include <string>

// Fixed words shared across the library. Built at load, never changed; every comparison is exact.
namespace halvex::common::literals {
/// Scheduler names of the thread settings and their POSIX policy numbers. The idle policy has no name here.
inline const std::map<std::string, int> pthread_scheduler_types{
    {"SCHED_OTHER", 0}, {"SCHED_FIFO", 1}, {"SCHED_RR", 2}, {"SCHED_BATCH", 3}, {"SCHED_DEADLINE", 6}};

/// The key under which profiling points and steps are kept with a measurement.
inline const std::string profiling_data_key = "profiling";
inline const std::string video_session_prefix = "v";

namespace consumer_name {
inline const std::string utils_core = "Varnolith";
inline const std::string export_tool = "Morvane";
}  // namespace consumer_name

/// The property convention of settings and calibration documents: <property id="key" value="text"/>.
namespace pugixml {
inline const std::string property_string = "property";
inline const std::string id_string = "id";
inline const std::string value_string = "value";
}  // namespace pugixml
}  // namespace halvex::common::literals
