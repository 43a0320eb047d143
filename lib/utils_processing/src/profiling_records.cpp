/*
 * Appends a measurement's profile steps as one semicolon-separated line to a trace file shared by
 * the whole process. The line is built before the lock is taken; the lock then covers opening the
 * file on first use and writing to it. Items without a profile are passed over silently.
 */
#include <halvex/data/profiling_records.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <halvex/common/literals.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/types/profile_data.hpp>

namespace halvex::data {

void writeProfilingRecordsToDisk(const Measurement::data_map_t& items)
{
    const auto item = items.find(common::literals::profiling_data_key);
    if (item == items.end() || item->second.empty()) {
        return;
    }
    const auto* profile = dynamic_cast<const ProfileData*>(item->second.front().get());
    if (profile == nullptr) {
        return;
    }
    // Counts are divided by 1000 with truncation: ID 7 with a step "A" at count 5,000,999 gives
    // "ID;7;A;5000".
    std::string line = "ID;" + std::to_string(profile->get_id());
    for (const auto& [step, time] : profile->steps()) {
        line += ";" + step + ";" + std::to_string(time.time_since_epoch().count() / 1000);
    }

    // Guards profile_file: opening and appending, so lines of concurrent jobs never interleave.
    static std::mutex mutex;
    static std::shared_ptr<std::ofstream> profile_file;
    std::scoped_lock lock(mutex);
    // The stream is stored only after a successful open, so after a failure the next call tries
    // again under a new time stamp.
    if (!profile_file) {
        const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm utc{};
        // gmtime_r fills a local structure, whereas gmtime would share a static one with other
        // threads.
        gmtime_r(&now, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &utc);
        const auto prefix = common::settings_file::instance("").get<std::string>("profiling_path",
                                                                                 "vurex_performance_trace_");
        const std::string name = "./" + prefix + stamp + ".csv";
        log_info("Writing performance log to " + name);
        auto file = std::make_shared<std::ofstream>(name, std::ios::trunc);
        if (!file->is_open()) {
            log_error("Could not open performance log file for writing!");
            return;
        }
        profile_file = std::move(file);
    }
    *profile_file << line << '\n';
    // Flushed per line, so finished lines do not sit in the stream's buffer if the process ends
    // abruptly.
    profile_file->flush();
    if (profile_file->bad()) {
        log_warning("Profile file bad!");
    }
}

}  // namespace halvex::data
