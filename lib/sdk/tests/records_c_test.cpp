/*
 * Checks the C interface's plain records in two ways. A parameterised test takes each listed
 * record through its own allocate and free functions, reached through type-erased callables so
 * that one test body serves unrelated struct types. A separate test compares sizeof with fixed
 * byte counts and allocates nothing. Neither test starts the library first.
 */
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vurex.h"

namespace {
struct RecordCase {
    const char* name;
    std::size_t size;
    // Both callables pass void*, so the record's type is known only inside the lambdas that the
    // macro writes.
    std::function<void*()> allocate;
    std::function<void(void*)> free;
};

// Builds a row from the bare record name: gps becomes the string "gps", vurex_gps_t,
// vurex_gps_allocate and vurex_gps_free. A record lacking one of these does not compile.
#define VUREX_RECORD_CASE(record)                                                                                      \
    RecordCase                                                                                                         \
    {                                                                                                                  \
#record, sizeof(vurex_##record##_t), [] { return static_cast<void*>(vurex_##record##_allocate()); },       \
            [](void* p) { vurex_##record##_free(static_cast<vurex_##record##_t*>(p)); }           \
    }

class Records : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Records, AllocateGivesAZeroBlockAndFreeTakesItOrNull)
{
    void* record = GetParam().allocate();
    ASSERT_NE(record, nullptr);
    const std::vector<unsigned char> zero(GetParam().size, 0);
    // Compares the whole block, so padding bytes must be zero too, not just the fields.
    EXPECT_EQ(std::memcmp(record, zero.data(), zero.size()), 0);
    GetParam().free(record);
    // Freeing null has no result to check; the test passes if the call returns.
    GetParam().free(nullptr);
}

INSTANTIATE_TEST_SUITE_P(All, Records,
                         ::testing::Values(VUREX_RECORD_CASE(imbuffer), VUREX_RECORD_CASE(session_info),
                                           VUREX_RECORD_CASE(mesu_metadata), VUREX_RECORD_CASE(save_args),
                                           VUREX_RECORD_CASE(gps), VUREX_RECORD_CASE(sensor_info),
                                           VUREX_RECORD_CASE(proc_args), VUREX_RECORD_CASE(export_general_settings),
                                           VUREX_RECORD_CASE(export_cube_settings),
                                           VUREX_RECORD_CASE(export_tiff_settings),
                                           VUREX_RECORD_CASE(export_view_settings), VUREX_RECORD_CASE(viewer_settings),
                                           VUREX_RECORD_CASE(view_data), VUREX_RECORD_CASE(component_info),
                                           VUREX_RECORD_CASE(worker_settings), VUREX_RECORD_CASE(worker_state),
                                           VUREX_RECORD_CASE(calibration_info)),
                         [](const auto& row) { return std::string(row.param.name); });

// Callers compiled against the header have these sizes built in, so a changed number means they
// must be rebuilt.
TEST(RecordLayout, SizesAreTheBinaryInterface)
{
    EXPECT_EQ(sizeof(vurex_imbuffer_t), 40U);
    EXPECT_EQ(sizeof(vurex_mesu_metadata_t), 1864U);
    EXPECT_EQ(sizeof(vurex_sensor_info_t), 312U);
    EXPECT_EQ(sizeof(vurex_export_general_settings_t), 568U);
    EXPECT_EQ(sizeof(vurex_export_cube_settings_t), 48U);
    EXPECT_EQ(sizeof(vurex_viewer_settings_t), 40U);
    EXPECT_EQ(sizeof(vurex_view_data_t), 312U);
    EXPECT_EQ(sizeof(vurex_component_info_t), 1028U);
    EXPECT_EQ(sizeof(vurex_worker_settings_t), 48U);
    EXPECT_EQ(sizeof(vurex_worker_state_t), 48U);
    EXPECT_EQ(sizeof(vurex_calibration_info_t), 1288U);
    EXPECT_EQ(sizeof(vurex_proc_args_t), 8U);
    EXPECT_EQ(sizeof(vurex_gps_t), 32U);
}
}  // namespace
