// Which cubalize algorithm a facade chooses from the settings, and the line it logs.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/log.hpp>
#include <halvex/test/recording_sink.hpp>

#include "calibration_support.hpp"

namespace {
namespace dp = halvex::delvane_processing;
namespace synth = halvex::tools::synth;

// Runs a parameterised table through the facade: each row gives a setting value or none and a
// lattice switch, and names the one algorithm flag and the log line that must result. The setting
// has to be stored and the recording sink in place before the facade is built, because
// construction is what chooses the algorithm and logs it.
struct AlgorithmCase {
    const char* name;
    std::optional<const char*> setting;  // none: no property
    bool lattice;
    char flag;  // 'f', 'l' or 'a'
    const char* line;
};

class AlgorithmChoice : public ::testing::TestWithParam<AlgorithmCase> {};

// Each row is a process of its own, so the setting of one row never reaches another.
TEST_P(AlgorithmChoice, SetsOneFlagAndLogsWhy)
{
    const auto c = GetParam();
    // A row with no value leaves the property unset, which differs from the row that stores an
    // empty string: that one expects the unknown-option line.
    if (c.setting)
        dp::test::set_setting("force_cubalize_algorithm", *c.setting);
    const halvex::test::scoped_recording_sink sink;
    auto parameters = synth::rectangular_delvane_parameters();
    parameters.lattice = c.lattice;
    const dp::test::SynthFacade camera(parameters);
    EXPECT_EQ(camera.facade->uses_forward(), c.flag == 'f');
    EXPECT_EQ(camera.facade->uses_lut(), c.flag == 'l');
    EXPECT_EQ(camera.facade->uses_all(), c.flag == 'a');
    const auto info = halvex::test::texts_at(sink, halvex::common::level::info);
    // Stops here when nothing was logged, since back() on an empty list is undefined.
    ASSERT_FALSE(info.empty());
    // Only the last info line is compared, so earlier info lines do not matter.
    EXPECT_EQ(info.back(), c.line);
}

const char* const unknown =
    "Unknown option for setting \"force_cubalize_algorithm\". Using default cubalize algorithm 'lut'.";

// The lattice row stores "forward" yet expects the table flag, so a lattice overrides the setting.
INSTANTIATE_TEST_SUITE_P(
    Table, AlgorithmChoice,
    ::testing::Values(AlgorithmCase{"none", std::nullopt, false, 'l', "Using default cubalize algorithm 'lut'."},
                      AlgorithmCase{"empty", "", false, 'l', unknown},
                      AlgorithmCase{"capital", "Forward", false, 'l', unknown},
                      AlgorithmCase{"forward", "forward", false, 'f',
                                    "Forcing cubalize algorithm 'forward' from settings file."},
                      AlgorithmCase{"lut", "lut", false, 'l', "Forcing cubalize algorithm 'lut' from settings file."},
                      AlgorithmCase{"all", "all", false, 'a', "Forcing cubalize algorithm 'all' from settings file."},
                      AlgorithmCase{"lattice", "forward", true, 'l', "Using cubalize algorithm 'lut'."}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace
