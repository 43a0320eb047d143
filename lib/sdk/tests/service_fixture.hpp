#pragma once
// The fixture of the service command tests: seed files for the three guarded keys named by the settings folder that
// vurex_init reads, the measurement fixtures (one with a hidden image item), a fixed "now", and the log records.
// The store of settings is read once per process, so the library starts before the fixtures are written.

#include <vurex.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <halvex/common/one_time_code.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>

#include "fixture_builder.hpp"
#include "service_clock.hpp"

namespace vurex_test {

/// The key of RFC 6238's test vectors, in Base32.
constexpr const char* test_seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

class ServiceTest : public ::testing::Test {
protected:
    static inline std::uint64_t now_s = 1'800'000'015;

    /// `af_seed` is what the "af" seed file holds; without one the key names a file that does not exist.
    void start(const std::string& af_seed = test_seed, bool af_seed_is_folder = false)
    {
        const auto seed_file = directory_.write("seeds/force.seed", std::string(test_seed) + "\n");
        auto af_file = directory_.path() / "seeds" / "af.seed";
        if (af_seed_is_folder) {
            std::filesystem::create_directories(af_file);
        } else if (!af_seed.empty()) {
            directory_.write("seeds/af.seed", af_seed + "\n");
        }
        directory_.write(
            "settings/core.settings",
            halvex::test::settings_document(property("access_fragmented_seed_file", af_file.string()) +
                                            property("processing_force_seed_file", seed_file.string()) +
                                            property("acquisition_force_seed_file", seed_file.string()) +
                                            // No real-time threads for the live contexts of the "fo" tests.
                                            property("high_priority_processing_thread_scheduler", "SCHED_OTHER") +
                                            property("device_communication_thread_scheduler", "SCHED_OTHER") +
                                            property("other_thread_scheduler", "SCHED_OTHER")));
        halvex::sdk::set_service_clock([] { return now_s; });
        ASSERT_EQ(vurex_init((directory_.path() / "settings").c_str(), VUREX_LOG_LEVEL_DEBUG), VUREX_STATUS_OK)
            << vurex_get_last_error_msg();
        ASSERT_EQ(vurex_register_log_callback(&record, VUREX_LOG_LEVEL_DEBUG), VUREX_STATUS_OK);
        halvex::tools::write_fixtures(directory_.path());
    }

    void TearDown() override
    {
        vurex_shutdown();
        halvex::sdk::set_service_clock({});
    }

public:
    /// The six-digit code of the step `offset_s` from "now".
    static std::uint32_t code_at(std::int64_t offset_s)
    {
        return halvex::common::oath(test_seed, 0)
            .get(static_cast<std::uint64_t>(static_cast<std::int64_t>(now_s) + offset_s));
    }
    /// A code that none of the steps a window of 10 or 2880 accepts now matches; checked, not assumed.
    static std::uint32_t wrong_code()
    {
        const halvex::common::oath wide(test_seed, 2880, [] { return now_s; });
        std::uint32_t code = 1;
        while (wide.check(code)) {
            ++code;
        }
        return code;
    }

protected:
    static int run(const std::string& command) { return vurex_set_special(command.c_str()); }
    static std::string last_error() { return vurex_get_last_error_msg(); }

    /// Leaves a known text in the last-error slot.
    static void mark_last_error()
    {
        ASSERT_EQ(vurex_measurement_load(nullptr, nullptr), VUREX_STATUS_ERROR);
        ASSERT_EQ(last_error(), marker_text);
    }
    static constexpr const char* marker_text = "input 'i_path' cannot be NULL in function: vurex_measurement_load";

    /// Whether the hidden image item of the fixture "items.qv3" is listed.
    bool hidden_item_visible()
    {
        int mesu = 0;
        EXPECT_EQ(vurex_measurement_load((directory_.path() / "items.qv3").c_str(), &mesu), VUREX_STATUS_OK);
        char key[256] = {};
        int kind = -1;
        EXPECT_EQ(vurex_measurement_get_data_info(mesu, key, &kind, 9), VUREX_STATUS_OK);
        vurex_measurement_free(&mesu);
        return std::string(key) == "hidden";
    }

    static std::vector<std::string> logged()
    {
        std::scoped_lock lock(log_mutex);
        return log;
    }

    halvex::test::temp_directory directory_;

private:
    static std::string property(const std::string& id, const std::string& value)
    {
        return "<property id=\"" + id + "\" value=\"" + value + "\"/>";
    }
    static void record(const char* text, int)
    {
        std::scoped_lock lock(log_mutex);
        log.emplace_back(text);
    }
    static inline std::mutex log_mutex;
    static inline std::vector<std::string> log;
};

}  // namespace vurex_test
