// The trigger bases: a reset takes the devices' next frame ids and the primary's as the offset, a trigger record
// reads its distance from it, and a lost primary frame moves the other devices' bases on.
#include "live/trigger_bases.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {
using halvex::acquisition::trigger_bases;
using base_map = trigger_bases::base_map;

struct BasesCase {
    const char* name;
    base_map earlier;  // a reset before, with "P" as primary
    base_map next;     // the reset under test, with "P" as primary
    int lost_frames;
    std::uint64_t record;
    base_map bases;
    std::uint64_t delta;
};

class TriggerBases : public ::testing::TestWithParam<BasesCase> {};

TEST_P(TriggerBases, RecordsReadTheirDistanceFromThePrimary)
{
    const auto& row = GetParam();
    trigger_bases bases;
    const auto is_primary = [](const std::string& id) { return id == "P"; };
    bases.reset(row.earlier, "P");
    bases.reset(row.next, "P");
    for (int i = 0; i < row.lost_frames; ++i) {
        bases.skip_lost_primary_frame(is_primary);
    }
    const auto view = bases.for_record(row.record);
    EXPECT_EQ(view.bases, row.bases);
    EXPECT_EQ(view.delta, row.delta);
    EXPECT_EQ(bases.bases(), row.bases);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, TriggerBases,
    ::testing::Values(BasesCase{"first_reset", {}, {{"P", 10}, {"S", 20}}, 0, 13, {{"P", 10}, {"S", 20}}, 3},
                      BasesCase{"reset_keeps_devices_it_does_not_name",
                                {{"P", 1}, {"S", 2}, {"T", 3}},
                                {{"P", 10}, {"S", 20}},
                                0,
                                10,
                                {{"P", 10}, {"S", 20}, {"T", 3}},
                                0},
                      BasesCase{"lost_frames_move_the_secondaries_on",
                                {},
                                {{"P", 10}, {"S", 20}, {"Z", 0}},
                                2,
                                12,
                                {{"P", 10}, {"S", 22}, {"Z", 0}},
                                2},
                      BasesCase{"primary_not_named_counts_from_0", {}, {{"S", 5}}, 0, 4, {{"P", 0}, {"S", 5}}, 4}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
