// The gatherer on its own: which devices' frames one trigger record collects, and when a missing frame drops the set.
#include "live/frame_gatherer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/common/manual_clock.hpp>

#include "capture_support.hpp"
#include "test_device.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::device_map;
using halvex::acquisition::frame_gatherer;
using halvex::acquisition::TimeSynchronizer;
using halvex::acquisition::trigger_bases;

/// A device of the gatherer's map: primary "A", required "B", optional "C", each a scriptable camera.
halvex::factory::device_ptr device(const std::string& id, bool primary, bool required)
{
    pugi::xml_document document;
    document.load_string(test_device_element(id, primary).c_str());
    return {make_test_device(document.document_element()), required, primary, false, true};
}

struct Delivery {
    const char* name;
    std::vector<std::string> delivering;  // the devices holding a frame for the record
    bool drop_partial;
    bool complete;
    std::vector<std::string> collected;  // the devices whose frames the set holds
    double ratio;
};
class GatheredSet : public ::testing::TestWithParam<Delivery> {};

TEST_P(GatheredSet, CollectsEveryDeliveringDeviceAndDropsOnlyForARequiredOne)
{
    reset_controls();
    const device_map devices({device("A", true, true), device("B", false, true), device("C", false, false)});
    trigger_bases bases;
    bases.reset({{"A", 5}, {"B", 7}, {"C", 9}}, "A");  // record 6 is the second frame of each
    const TimeSynchronizer synchronizer(devices);
    const frame_gatherer gatherer(devices, bases, synchronizer, std::make_shared<halvex::common::ManualClock>());
    const std::map<std::string, std::uint64_t> frame_ids{{"A", 6}, {"B", 8}, {"C", 10}};
    for (const auto& id : GetParam().delivering) {
        control_for(id)->add_frame(frame_ids.at(id), test_frame("raw_" + id, 1));
    }
    const halvex::computation::data_map accumulated{{"raw_A", {test_frame("raw_A", 2).at("raw_A")}}};

    frame_gatherer::conditions now;
    now.fps = 10.0;
    now.drop_partial = GetParam().drop_partial;
    const auto set = gatherer.gather(6, accumulated, now);

    EXPECT_EQ(set.complete(), GetParam().complete);
    EXPECT_DOUBLE_EQ(set.delivery_ratio(), GetParam().ratio);
    std::vector<std::string> collected;
    for (const auto& id : {"A", "B", "C"}) {
        const auto found = set.collection.find(std::string("raw_") + id);
        const std::size_t earlier = std::string(id) == "A" ? 1 : 0;  // the accumulated frame stays in front
        if (found != set.collection.end() && found->second.size() > earlier) {
            collected.push_back(id);
        }
    }
    EXPECT_EQ(collected, GetParam().collected);
    EXPECT_EQ(set.collection.at("raw_A").size(), collected.empty() || collected.front() != "A" ? 1u : 2u);
}
INSTANTIATE_TEST_SUITE_P(
    Devices, GatheredSet,
    ::testing::Values(Delivery{"all", {"A", "B", "C"}, true, true, {"A", "B", "C"}, 1.0},
                      Delivery{"optional_missing", {"A", "B"}, true, true, {"A", "B"}, 2.0 / 3.0},
                      Delivery{"required_missing_drops", {"A", "C"}, true, false, {"A", "C"}, 2.0 / 3.0},
                      Delivery{"required_missing_kept", {"A", "C"}, false, true, {"A", "C"}, 2.0 / 3.0},
                      Delivery{"primary_missing", {"B", "C"}, true, false, {}, 0.0}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
