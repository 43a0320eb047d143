// Reflectance cubes of the module against the worked examples, the same table on every route: the host routine
// and the GPU kernel give the same values and flags.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/test/recording_sink.hpp>

#include "delvane1_fixture.hpp"

namespace {
namespace test = halvex::mods::delvane::test;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
namespace hc = halvex::common;
namespace lit = hd::literals;
using measurement_ptr = std::shared_ptr<hd::Measurement>;

// Checks reflectance cubes against values worked out by hand: (target - dark) / (white - white's
// dark), scaled so that 10000 equals the white. The fixture makes flat measurements, so one number
// describes a whole cube, and prepares references through processCalibration before cubalize_ref
// gets them. The tests then look at the stored cube, its info words and its tags. They also cover
// the integration-time correction, a missing white's dark and references that must give no cube.
class DelvaneReflectance : public ::testing::Test {
protected:
    synth::DelvaneParameters p = synth::small_delvane_parameters();
    // Made from p, so p has to stay declared before it.
    std::shared_ptr<halvex::mods::IProduct> module = test::make_module(p);

    /// A flat raw measurement of `value` everywhere.
    measurement_ptr flat(unsigned value, int bit_depth = 16, double integration_time_ms = 10.0) const
    {
        return test::raw_measurement(p, bit_depth, {value, value, value, value}, integration_time_ms);
    }
    /// A flat reference, prepared as processing does.
    measurement_ptr reference(unsigned value, hd::CalibrationType::CalibrationType type, int bit_depth = 16,
                              double integration_time_ms = 10.0) const
    {
        auto m = flat(value, bit_depth, integration_time_ms);
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failure
        // the unprepared measurement is still returned.
        EXPECT_TRUE(module->processCalibration(m, type, nullptr));
        return m;
    }
    measurement_ptr dark(unsigned value, int bit_depth = 16, double time = 10.0) const
    {
        return reference(value, hd::CalibrationType::Dark, bit_depth, time);
    }
    measurement_ptr white(unsigned value, int bit_depth = 16, double time = 10.0) const
    {
        return reference(value, hd::CalibrationType::White, bit_depth, time);
    }
};

/// Every voxel of the stored reflectance cube equals `value` and every info word `flags`.
void expect_flat_reflectance(const hd::Measurement& m, double value, std::uint16_t flags)
{
    const auto* record = test::stored_cube_record(m);
    // An ASSERT leaves only this function; the calling test goes on with its remaining checks.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->capture_mode(), hd::CaptureMode::Cube_Reflectance);
    EXPECT_EQ(record->bit_depth(), 16);
    const cv::Mat cube = test::host_copy(*record->data());
    ASSERT_EQ(cube.type(), CV_16UC3);
    double low = 0;
    double high = 0;
    // minMaxLoc takes a single channel, so the three are laid out as one. If minimum and maximum
    // both equal the value, every voxel does.
    cv::minMaxLoc(cube.reshape(1), &low, &high);
    EXPECT_EQ(low, value);
    EXPECT_EQ(high, value);
    // The lookup takes a shared pointer and the caller passes a reference, hence the copy.
    const auto info = hd::mat_from_measurement(std::make_shared<hd::Measurement>(m), lit::cube_info_name);
    ASSERT_TRUE(info);
    EXPECT_EQ(cv::countNonZero(*info != flags), 0) << "info words " << cv::format(*info, cv::Formatter::FMT_DEFAULT);
}

// Raw counts of four flat frames and the result they must give. white_bits holds for the white and
// its dark; the target and its dark are 16 bit.
struct Case {
    const char* name;
    unsigned target;
    unsigned dark;
    int white_bits;
    unsigned white;
    unsigned white_dark;
    double expected;
    std::uint16_t flags;
};
void PrintTo(const Case& row, std::ostream* out)
{
    *out << row.name;
}

// The base fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DelvaneReflectanceCase : public DelvaneReflectance, public ::testing::WithParamInterface<Case> {};

TEST_P(DelvaneReflectanceCase, ValuesAndFlags)
{
    const Case& c = GetParam();
    auto m = flat(c.target);
    // The module notes its steps in this element, which the lookup at the end of the test relies
    // on.
    m->addDataElement("profiling", {std::make_shared<hd::ProfileData>("profiling")});
    const auto d = dark(c.dark);
    const auto w = white(c.white, c.white_bits);
    const auto wd = dark(c.white_dark, c.white_bits);
    module->cubalize_ref(m, d.get(), w.get(), wd.get(), nullptr);
    expect_flat_reflectance(*m, c.expected, c.flags);
    EXPECT_TRUE(m->has_tag(lit::preview_name));
    EXPECT_FALSE(m->has_tag(lit::err_inttime_flag_name_whitedark));
    const auto& steps = dynamic_cast<const hd::ProfileData&>(*m->getData().at("profiling").front()).steps();
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(),
                            [](const auto& step) { return step.first == "leave_Cubalize_Reflectance"; }));
}

// First row: (2100 - 100) / (4100 - 100) x 10000 = 5000. A white at or below its dark gives 0
// instead of a division; 5 counts below is tolerated, 6 sets 0x0010. Signal 7 over signal 1 would
// be 70000, so it clips to 65535 with 0x0020. An 8-bit white of 250 counts 16 x 250 = 4000, and
// 2000 / 4000 gives 5000.
INSTANTIATE_TEST_SUITE_P(
    Module, DelvaneReflectanceCase,
    ::testing::Values(Case{"half_of_the_white", 2100, 100, 16, 4100, 100, 5000, 0x0004},
                      Case{"white_equal_to_its_dark", 2100, 100, 16, 100, 100, 0, 0},
                      Case{"white_below_its_dark_by_the_tolerance", 2100, 100, 16, 100, 105, 0, 0},
                      Case{"white_below_its_dark_beyond_the_tolerance", 2100, 100, 16, 100, 106, 0, 0x0010},
                      Case{"white_signal_1_against_signal_7", 107, 100, 16, 101, 100, 65535, 0x0020},
                      Case{"eight_bit_white_250_counts_4000", 2000, 0, 8, 250, 0, 5000, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Its own process: the setting is read once per process.
TEST_F(DelvaneReflectance, TwiceTheWhitesTimeHalvesTheCorrectedValue)
{
    hc::settings_file::instance("").force_property("correct_ref_integration_time", "true");
    // The signals alone give 2000 / 4000, or 5000. The target had 20 ms against the white's 10, so
    // that is halved to 2500.
    auto m = flat(2100, 16, 20.0);
    const auto d = dark(100, 16, 20.0);
    const auto w = white(4100, 16, 10.0);
    const auto wd = dark(100, 16, 10.0);
    module->cubalize_ref(m, d.get(), w.get(), wd.get(), nullptr);
    expect_flat_reflectance(*m, 2500, 0x0004);  // a white of 4100 is saturated
}

TEST_F(DelvaneReflectance, WithoutAWhitesDarkTheDarkStandsIn)
{
    halvex::set_global_loglevel(hc::level::debug);
    auto m = flat(2100);
    const auto d = dark(100);
    // Half the target's time, which earns the tag checked below. The value stays at 5000, because
    // this test does not turn the time correction on.
    const auto w = white(4100, 16, 5.0);
    const halvex::test::scoped_recording_sink sink;
    module->cubalize_ref(m, d.get(), w.get(), nullptr, nullptr);
    expect_flat_reflectance(*m, 5000, 0x0004);
    const auto debug = halvex::test::texts_at(sink, hc::level::debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "white's dark not set, using measurement's dark"), debug.end());
    // The white is compared with the target, not with a dark of its own.
    EXPECT_TRUE(m->has_tag(lit::err_inttime_flag_name_white));
    EXPECT_FALSE(m->has_tag(lit::err_inttime_flag_name_whitedark));
}

TEST_F(DelvaneReflectance, MissingOrUnfitReferencesGiveNoCube)
{
    // The same measurement goes through every refusal, so a cube left behind by one of them would
    // show in the checks after it.
    auto m = flat(2100);
    const auto d = dark(100);
    const auto w = white(4100);
    module->cubalize_ref(m, d.get(), nullptr, nullptr, nullptr);
    EXPECT_FALSE(m->has_cube());
    module->cubalize_ref(m, nullptr, w.get(), nullptr, nullptr);
    EXPECT_FALSE(m->has_cube());
    // The same counts as the usable white; it differs only in never having gone through
    // processCalibration.
    const auto unprocessed = flat(4100);
    module->cubalize_ref(m, d.get(), unprocessed.get(), nullptr, nullptr);
    EXPECT_FALSE(m->has_cube());

    // A white of another calibration: a smaller cube, one warning.
    auto other = p;
    other.target = {6, 6};
    const auto other_module = test::make_module(other);
    auto foreign = test::raw_measurement(other);
    // Prepared by its own module, so this white is not turned away as unprocessed and its size is
    // what decides.
    ASSERT_TRUE(other_module->processCalibration(foreign, hd::CalibrationType::White, nullptr));
    // Made only now, so that warnings from the earlier refusals are not counted.
    const halvex::test::scoped_recording_sink sink;
    module->cubalize_ref(m, d.get(), foreign.get(), nullptr, nullptr);
    EXPECT_FALSE(m->has_cube());
    const auto warnings = halvex::test::texts_at(sink, hc::level::warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings.front().find("White reference of 6 x 6 x 3"), std::string::npos) << warnings.front();
}
}  // namespace
