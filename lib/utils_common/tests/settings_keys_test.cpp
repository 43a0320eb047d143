/*
 * Pins the settings-file keys that the program looks up by text, together with the defaults used
 * beside them. One table-driven test takes a row per thread role, builds the three expected key
 * texts from the role word and compares them and their defaults with the constants. Two plain
 * tests then cover what the table can't show: that the listed texts don't collide, and that
 * selected defaults keep their exact type and value. The tests share no mutable state and can run
 * in any order. Renaming a key text or changing a listed default therefore means changing the
 * expectation here as well.
 */
#include <halvex/common/settings_keys.hpp>

#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/literals.hpp>
#include <halvex/common/range_selection.hpp>

namespace {
namespace hc = halvex::common;
namespace ks = hc::literals_settings_file;

// One thread role with its expected values. The three pointers refer to the library's own key
// constants and own nothing, so the test reads the real objects rather than copies, and the
// constants must outlive the row.
struct RoleRow {
    // Becomes the last part of the test name, so it has to be unique in the table and may hold
    // only letters, digits and underscores. It may differ from the role word, as "driver" does
    // from "camera_driver".
    const char* name;
    std::string role;  // the role as it appears in the key texts
    const hc::key_default<std::string, int>* priority;
    const hc::key_default<std::string, std::string>* scheduler;
    const hc::key_default<std::string, std::string>* core_affinity;
    int default_priority;
    std::string default_scheduler;
};
// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as RoleRow. Without it, a failure message would show the row as a dump of raw bytes.
void PrintTo(const RoleRow& row, std::ostream* out)
{
    *out << row.name;
}

class ThreadRoleKeys : public ::testing::TestWithParam<RoleRow> {};

// Each key text is the role word plus a fixed suffix, so "camera_driver" must yield
// "camera_driver_thread_priority", "camera_driver_thread_scheduler" and
// "camera_driver_thread_core_affinity". A constant wired to the wrong role fails here even if its
// default happens to be right.
TEST_P(ThreadRoleKeys, TextsFollowTheRoleAndDefaultsAreUsable)
{
    const auto& row = GetParam();
    EXPECT_EQ(row.priority->id, row.role + "_thread_priority");
    EXPECT_EQ(row.scheduler->id, row.role + "_thread_scheduler");
    EXPECT_EQ(row.core_affinity->id, row.role + "_thread_core_affinity");
    EXPECT_EQ(row.priority->default_value, row.default_priority);
    EXPECT_EQ(row.scheduler->default_value, row.default_scheduler);
    // The thread tools resolve the scheduler by name and never ask for a real-time policy beyond round robin.
    EXPECT_EQ(hc::literals::pthread_scheduler_types.count(row.scheduler->default_value), 1u);
    EXPECT_TRUE(row.scheduler->default_value == "SCHED_RR" || row.scheduler->default_value == "SCHED_OTHER");
    // An empty core affinity names no processor, so the thread's processor set stays as it is.
    EXPECT_EQ(row.core_affinity->default_value, "");
    // Runs the default through the real parser with 64 as its second argument, which shows that
    // the text is accepted without an exception and selects nothing.
    EXPECT_TRUE(hc::range_selection(row.core_affinity->default_value, 64).get_selection().empty());
}

// The defaults follow one pattern: priorities 4 and 5 come with SCHED_RR, priorities 1 to 3 with
// SCHED_OTHER. A new role needs a row here and its three key texts in the list of the distinctness
// test below. The lambda turns the row name into the test name, which would otherwise be a bare
// index.
INSTANTIATE_TEST_SUITE_P(
    Table, ThreadRoleKeys,
    ::testing::Values(RoleRow{"driver", "camera_driver", &ks::driver_thread_prio, &ks::driver_thread_sched,
                              &ks::driver_thread_core_affinity, 5, "SCHED_RR"},
                      RoleRow{"critical", "frame_time_critical", &ks::critical_thread_prio, &ks::critical_thread_sched,
                              &ks::critical_thread_core_affinity, 5, "SCHED_RR"},
                      RoleRow{"high_prio", "high_priority_processing", &ks::high_prio_thread_prio,
                              &ks::high_prio_thread_sched, &ks::high_prio_thread_core_affinity, 4, "SCHED_RR"},
                      RoleRow{"processing", "processing", &ks::processing_thread_prio, &ks::processing_thread_sched,
                              &ks::processing_thread_core_affinity, 3, "SCHED_OTHER"},
                      RoleRow{"viewer", "viewer", &ks::viewer_thread_prio, &ks::viewer_thread_sched,
                              &ks::viewer_thread_core_affinity, 2, "SCHED_OTHER"},
                      RoleRow{"other", "other", &ks::other_thread_prio, &ks::other_thread_sched,
                              &ks::other_thread_core_affinity, 2, "SCHED_OTHER"},
                      RoleRow{"device", "device_communication", &ks::device_thread_prio, &ks::device_thread_sched,
                              &ks::device_thread_core_affinity, 1, "SCHED_OTHER"},
                      RoleRow{"export", "exporter", &ks::export_thread_prio, &ks::export_thread_sched,
                              &ks::export_thread_core_affinity, 4, "SCHED_RR"}),
    [](const auto& row) { return std::string(row.param.name); });

// The list is written by hand because the constants are separate objects that can't be enumerated.
// A new key is compared with the others only once it is added here.
TEST(SettingsKeys, EveryKeyTextIsDistinct)
{
    // Two constants with one text would read each other's value.
    const std::vector<std::string> texts{ks::driver_thread_prio.id,
                                         ks::driver_thread_sched.id,
                                         ks::driver_thread_core_affinity.id,
                                         ks::critical_thread_prio.id,
                                         ks::critical_thread_sched.id,
                                         ks::critical_thread_core_affinity.id,
                                         ks::high_prio_thread_prio.id,
                                         ks::high_prio_thread_sched.id,
                                         ks::high_prio_thread_core_affinity.id,
                                         ks::processing_thread_prio.id,
                                         ks::processing_thread_sched.id,
                                         ks::processing_thread_core_affinity.id,
                                         ks::viewer_thread_prio.id,
                                         ks::viewer_thread_sched.id,
                                         ks::viewer_thread_core_affinity.id,
                                         ks::other_thread_prio.id,
                                         ks::other_thread_sched.id,
                                         ks::other_thread_core_affinity.id,
                                         ks::device_thread_prio.id,
                                         ks::device_thread_sched.id,
                                         ks::device_thread_core_affinity.id,
                                         ks::export_thread_prio.id,
                                         ks::export_thread_sched.id,
                                         ks::export_thread_core_affinity.id,
                                         ks::global_worker_thread_count.id,
                                         ks::processing_worker_thread_count.id,
                                         ks::baumer_worker_thread_count.id,
                                         ks::userplugin_worker_thread_count.id,
                                         ks::gsoap_port.id,
                                         ks::overwrite_home.id,
                                         ks::gps_port.id,
                                         ks::gps_baud.id,
                                         ks::gps_databits.id,
                                         ks::gps_stopbits.id,
                                         ks::gps_parity.id,
                                         ks::gpio_raw_fps.id,
                                         ks::gpio_ref_fps.id,
                                         ks::auto_max_fps.id,
                                         ks::simdata_directory.id,
                                         ks::no_valid_init.id,
                                         ks::max_sensor_desync.id,
                                         ks::slow_fps.id,
                                         ks::apply_auto_exposure_exposure_limit.id,
                                         ks::auto_exposure_exposure_limit.id,
                                         ks::wait_time_integration_time_factor.id,
                                         ks::wait_time_integration_time_offset.id,
                                         ks::wait_time_average_count_offset.id,
                                         ks::wait_time_debug_offset.id,
                                         ks::vimba_throughputlimit.id,
                                         ks::force_cubalize_algorithm.id,
                                         ks::force_gpu_mode.id,
                                         ks::worker_statistics_interval.id,
                                         ks::sequence_number_overflow.id,
                                         ks::normalization_adjustment_factor.id,
                                         ks::userplugins_computation_target_device.id,
                                         ks::enable_cube_prefetching.id};
    // The 56 entries are 8 roles with 3 keys each, 24 in all, plus 32 single keys. The fixed
    // number catches an entry dropped from the list by accident and has to change together with
    // it.
    EXPECT_EQ(texts.size(), 56u);
    // The set merges equal texts, so one duplicate would leave 55 elements against 56 and fail.
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());
}

TEST(SettingsKeys, DefaultsKeepTheirExactTypeAndValue)
{
    // decltype of a plain member access gives the type the member was declared with, so constness
    // of the key object plays no part. These checks fail at compile time, before any test runs.
    static_assert(std::is_same_v<decltype(ks::slow_fps.default_value), double>);
    static_assert(std::is_same_v<decltype(ks::normalization_adjustment_factor.default_value), float>);
    static_assert(std::is_same_v<decltype(ks::enable_cube_prefetching.default_value), bool>);
    // Exact comparison is intended: both sides are the same double literal. A default that had
    // passed through float would differ, because 25.1 has no exact binary form.
    EXPECT_EQ(ks::slow_fps.default_value, 25.1);  // not 25
    // 0.5 is a power of two and exact in float, so equality holds without a tolerance.
    EXPECT_EQ(ks::normalization_adjustment_factor.default_value, 0.5F);
    EXPECT_EQ(ks::gsoap_port.id, "soap_port");  // the identifier is not the key text
    EXPECT_EQ(ks::global_worker_thread_count.id, "background_workers_thread_count");
    EXPECT_EQ(ks::global_worker_thread_count.default_value, 4);
    EXPECT_EQ(ks::userplugins_computation_target_device.default_value, "cuda");
}
}  // namespace
