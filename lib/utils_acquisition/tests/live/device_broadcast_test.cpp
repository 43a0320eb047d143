// The calls on all devices: a changed setting reaches every device (the camera form only cameras), and the state
// member is answered for all of them: done, overwritten when one device says so, a failure when one fails.
#include "live/device_broadcast.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/locked_type.hpp>

#include "context_support.hpp"
#include "test_device.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionState;
using halvex::acquisition::device_broadcast;
using halvex::acquisition::device_map;
using status = halvex::common::relayed_types::update_status;

enum class result {
    done,
    overwritten,
    failed
};

struct BroadcastCase {
    const char* name;
    bool camera_form;  // the integration time (cameras only), else the frame rate (every device)
    answer second;     // how device "B" answers; "A" answers done
    bool second_is_camera;
    result expected;
    std::size_t second_calls;  // the calls "B" sees
};

/// A device made from its element, as the calibration would make it.
halvex::factory::device_ptr device_of(const std::string& element)
{
    pugi::xml_document document;
    document.load_string(element.c_str());
    const auto node = document.first_child();
    return {make_test_device(node), true, node.attribute("primary").as_bool(), false, true};
}

class DeviceBroadcast : public ContextTest, public ::testing::WithParamInterface<BroadcastCase> {};

TEST_P(DeviceBroadcast, AnswersTheSettingForAllDevices)
{
    const auto& row = GetParam();
    const std::string setter = row.camera_form ? "set_IntegrationTime" : "set_FPS";
    control_for("B")->set_answer(setter, row.second);
    const device_map devices(
        {device_of(test_device_element("A", true)),
         device_of(test_device_element("B", false, row.second_is_camera ? "" : "kind=\"device\""))});
    const auto state = halvex::common::locked_type<AcquisitionState>::make_shared();
    const device_broadcast broadcast(devices, state, std::make_shared<std::atomic<bool>>(false));

    device_broadcast::status_future future;
    {
        auto writable = state->get_mutable_accessor();
        auto& member = row.camera_form ? writable->integration_time : writable->fps;
        future = member.set(member.value());
        if (row.camera_form) {
            broadcast.on_all(&halvex::mods::ICam::set_IntegrationTime, &AcquisitionState::integration_time, future);
        } else {
            broadcast.on_all(&halvex::mods::IDevice::set_FPS, &AcquisitionState::fps, future);
        }
    }
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    switch (row.expected) {
    case result::done: EXPECT_EQ(future.get(), status::done); break;
    case result::overwritten: EXPECT_EQ(future.get(), status::overwritten); break;
    case result::failed: EXPECT_THROW(future.get(), halvex::common::exception_vector); break;
    }
    EXPECT_EQ(control_for("A")->values_of(setter).size(), 1u);
    EXPECT_EQ(control_for("B")->values_of(setter).size(), row.second_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeviceBroadcast,
    ::testing::Values(BroadcastCase{"all_done", false, answer::done, true, result::done, 1},
                      BroadcastCase{"one_overwritten", false, answer::overwritten, true, result::overwritten, 1},
                      BroadcastCase{"one_failed", false, answer::failure, true, result::failed, 1},
                      BroadcastCase{"every_device_gets_the_frame_rate", false, answer::done, false, result::done, 1},
                      BroadcastCase{"camera_form_skips_a_device", true, answer::failure, false, result::done, 0}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
