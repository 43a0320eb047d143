/*
 * Checks the tables that translate between enumeration values and their texts, along with the
 * scheduler names and the names of measurement items. Most enumerations have one map for reading
 * texts and one for writing them, and a shared helper proves that each pair agrees in both
 * directions. Further tables list lookups that must fail. Fixed numbers and sizes are then
 * compared one by one, so that a changed value or a new entry shows up here.
 */
#include <halvex/data/dictionaries.hpp>

#include <sched.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/literals.hpp>
#include <halvex/data/item_names.hpp>

namespace {
namespace hd = halvex::data;

// Every text-to-value map is the inverse of its value-to-text map, apart from the listed extra spellings.
template <typename Enum>
void expect_inverse(const std::map<std::string, Enum>& dict, const std::map<Enum, std::string>& dict2,
                    const std::set<std::string>& extra_spellings)
{
    // Comparing the sizes catches an entry that exists on one side only. For the capabilities this
    // means 27 texts against 26 values and one extra spelling.
    EXPECT_EQ(dict.size(), dict2.size() + extra_spellings.size());
    for (const auto& [value, text] : dict2) {
        // A missing text makes at() throw, which also fails the test.
        EXPECT_EQ(dict.at(text), value) << text;
    }
    // Extra spellings are skipped on the way back, because a value can be written with one text
    // only. What they read as is not checked here.
    for (const auto& [text, value] : dict) {
        if (extra_spellings.count(text) == 0) {
            EXPECT_EQ(dict2.at(value), text);
        }
    }
}

struct DictRow {
    const char* name;
    // The enumerations have different types, so each row wraps its own call of the template in a
    // function without arguments.
    std::function<void()> check;
};
// GoogleTest finds this overload by the type of the row and prints the name instead of the raw
// bytes.
void PrintTo(const DictRow& row, std::ostream* out)
{
    *out << row.name;
}

class Dictionaries : public ::testing::TestWithParam<DictRow> {};

TEST_P(Dictionaries, AreInverse)
{
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Dictionaries,
    ::testing::Values(
        DictRow{"capture_mode", [] { expect_inverse(hd::CaptureMode::dict, hd::CaptureMode::dict2, {}); }},
        DictRow{"operating_mode", [] { expect_inverse(hd::OperatingMode::dict, hd::OperatingMode::dict2, {}); }},
        DictRow{"trigger_mode", [] { expect_inverse(hd::TriggerMode::dict, hd::TriggerMode::dict2, {}); }},
        DictRow{"calibration_type", [] { expect_inverse(hd::CalibrationType::dict, hd::CalibrationType::dict2, {}); }},
        DictRow{"capabilities",
                [] {
                    // The misspelled text has to be listed, or the size check and the way back
                    // would both fail.
                    expect_inverse(hd::OperatingModeCapabilities::dict, hd::OperatingModeCapabilities::dict2,
                                   {"PROCESSING_SET_DISTANCECLAIB"});
                }},
        DictRow{"orientation", [] { expect_inverse(hd::Orientation::dict, hd::Orientation::dict2, {}); }}),
    [](const auto& row) { return std::string(row.param.name); });

// Lookups that must miss, and miss with the standard library's own text.
struct MissRow {
    const char* name;
    // Expected to throw; the value looked up is discarded.
    std::function<void()> lookup;
};
void PrintTo(const MissRow& row, std::ostream* out)
{
    *out << row.name;
}

class DictionaryMisses : public ::testing::TestWithParam<MissRow> {};

TEST_P(DictionaryMisses, RaiseMapAt)
{
    // Written out as try and catch because the text of the exception is compared as well as its
    // type.
    try {
        GetParam().lookup();
        FAIL() << "found";
    } catch (const std::out_of_range& error) {
        // This is the wording of libstdc++; another standard library may word it differently.
        EXPECT_STREQ(error.what(), "map::at");
    }
}

// The keys miss for different reasons. Some are texts in the wrong case or form, such as "90" for
// "rot90". Some are numbers without an entry, such as orientation 4, one past the last quarter
// turn. SpectralRadiance and Distance are real enumerators that have no text, and SCHED_IDLE is a
// real Linux policy that the table leaves out.
INSTANTIATE_TEST_SUITE_P(
    Table, DictionaryMisses,
    ::testing::Values(
        MissRow{"operating_mode_lower_case", [] { (void)hd::OperatingMode::dict.at("software"); }},
        MissRow{"operating_mode_zero",
                [] { (void)hd::OperatingMode::dict2.at(static_cast<hd::OperatingMode::OperatingMode>(0)); }},
        MissRow{"calibration_spectral_radiance",
                [] { (void)hd::CalibrationType::dict2.at(hd::CalibrationType::SpectralRadiance); }},
        MissRow{"calibration_distance", [] { (void)hd::CalibrationType::dict2.at(hd::CalibrationType::Distance); }},
        MissRow{"capability_1032",
                [] {
                    (void)hd::OperatingModeCapabilities::dict2.at(
                        static_cast<hd::OperatingModeCapabilities::OperatingModeCapabilities>(1032));
                }},
        MissRow{"orientation_degrees", [] { (void)hd::Orientation::dict.at("90"); }},
        MissRow{"orientation_upper_case", [] { (void)hd::Orientation::dict.at("ROT90"); }},
        MissRow{"orientation_four",
                [] { (void)hd::Orientation::dict2.at(static_cast<hd::Orientation::Orientation>(4)); }},
        MissRow{"scheduler_idle", [] { (void)halvex::common::literals::pthread_scheduler_types.at("SCHED_IDLE"); }},
        MissRow{"scheduler_lower_case",
                [] { (void)halvex::common::literals::pthread_scheduler_types.at("sched_rr"); }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Dictionaries, MisspelledCapabilityReadsAsDistanceCalibration)
{
    using namespace hd::OperatingModeCapabilities;
    // Both spellings are accepted on reading, but only the correct one is ever written, as the
    // dict2 lookup below shows.
    EXPECT_EQ(dict.at("PROCESSING_SET_DISTANCECLAIB"), 2055);
    EXPECT_EQ(dict.at("PROCESSING_SET_DISTANCECALIB"), 2055);
    EXPECT_EQ(dict2.at(PROCESSING_SET_DISTANCECALIB), "PROCESSING_SET_DISTANCECALIB");
    EXPECT_EQ(dict.size(), 27u);
    EXPECT_EQ(dict2.size(), 26u);
    // The number 1032 just before this one is unused, and its lookup is among those that must
    // fail.
    EXPECT_EQ(dict.at("ACQUISITION_AVERAGING"), 1033);
}

TEST(Dictionaries, OrientationCountsQuarterTurns)
{
    // The value times 90 gives the degrees: 3 * 90 = 270.
    EXPECT_EQ(hd::Orientation::dict.at("rot270"), 3);
    EXPECT_EQ(hd::Orientation::dict2.at(static_cast<hd::Orientation::Orientation>(1)), "rot90");
    EXPECT_EQ(hd::Orientation::dict.size(), 4u);
    // Pins the enumeration to two bytes, so a change of its underlying type is noticed.
    EXPECT_EQ(sizeof(hd::Orientation::Orientation), 2u);
}

// "Software" is 1 as an operating mode and 0 as a trigger mode, so a text must be looked up in the
// dictionary of its own enumeration.
TEST(Dictionaries, SameWordDifferentEnumerations)
{
    EXPECT_EQ(hd::OperatingMode::dict.at("Software"), 1);
    EXPECT_EQ(hd::TriggerMode::dict.at("Software"), 0);
    EXPECT_EQ(hd::CaptureMode::dict.at("Preview"), 5);
}

TEST(Literals, SchedulerNamesAreThePosixPolicies)
{
    const auto& table = halvex::common::literals::pthread_scheduler_types;
    // Together with the five lookups below, the size covers the whole table: a sixth name would
    // fail here.
    EXPECT_EQ(table.size(), 5u);
    EXPECT_EQ(table.at("SCHED_OTHER"), SCHED_OTHER);
    EXPECT_EQ(table.at("SCHED_FIFO"), SCHED_FIFO);
    EXPECT_EQ(table.at("SCHED_RR"), SCHED_RR);
    EXPECT_EQ(table.at("SCHED_BATCH"), SCHED_BATCH);
    EXPECT_EQ(table.at("SCHED_DEADLINE"), 6);  // the kernel's number; glibc does not name it
}

TEST(Literals, ItemNamesAreDistinct)
{
    namespace l = hd::literals;
    // A set keeps equal texts only once, so two items sharing a name would bring the size down to
    // 32. A new item has to be added both to this list and to the count below.
    const std::set<std::string> names{l::cube_name,
                                      l::cube_info_name,
                                      l::preview_name,
                                      l::pan_name,
                                      l::pan_name16,
                                      l::pan_info_name,
                                      l::pan_ratio_name,
                                      l::dark_ref_name,
                                      l::white_ref_name,
                                      l::white_dark_ref_name,
                                      l::spectralradiance_calib_ref_name,
                                      l::distance_calib_reference_name,
                                      l::spectral_radiance_name,
                                      l::spectral_radiance_dark_name,
                                      l::spectral_radiance_cal_name,
                                      l::spectral_radiance_cal2_name,
                                      l::spec_raw_avg,
                                      l::spec_raw_oi_cnt,
                                      l::spec_raw_oi_frac,
                                      l::record_settings,
                                      l::processing_settings,
                                      l::view_name,
                                      l::gps_name,
                                      l::overillumination_flag_name,
                                      l::poor_reference_flag_name,
                                      l::err_inttime_flag_name_dark,
                                      l::err_temp_flag_name_dark,
                                      l::err_inttime_flag_name_whitedark,
                                      l::err_temp_flag_name_whitedark,
                                      l::err_inttime_flag_name_white,
                                      l::err_temp_flag_name_white,
                                      l::poor_white_balancing_data_name,
                                      l::poor_white_balancing_reference_name};
    EXPECT_EQ(names.size(), 33u);  // two items under one name would overwrite each other in a measurement
}
}  // namespace
