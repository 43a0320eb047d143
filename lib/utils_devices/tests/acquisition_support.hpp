#pragma once
// A driver's camera of the stand-in acquired through the live acquisition context: the calibration that holds it,
// the process set-up the context needs, and the acquisition runs every driver must pass.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/device.hpp>
#include <halvex/mods/device_factory.hpp>
#include <halvex/mods/ketrane/register.hpp>
#include <halvex/test/build_paths.hpp>

namespace acquisition_test {
using halvex::acquisition::AcquisitionContext;
using measurement_ptr = AcquisitionContext::measurement_ptr;
namespace modes = halvex::data::OperatingMode;

/// The demo calibration with the camera of `device` (a device node with id "cam0") as its only device, required
/// and primary, and every command addressed to it.
inline std::string calibration_with(const std::string& device)
{
    std::ifstream in(halvex::test::source_dir() / "share/calibrations/simproduct/init.xml", std::ios::binary);
    std::ostringstream original;
    original << in.rdbuf();
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(original.str().c_str()));
    auto configuration = document.child("configuration");
    while (auto old = configuration.child("device")) {
        configuration.remove_child(old);
    }
    pugi::xml_document camera;
    EXPECT_TRUE(camera.load_string(device.c_str()));
    auto element = camera.document_element();
    for (const auto& [name, value] : {std::pair{"link", "required"}, std::pair{"primary", "true"}}) {
        auto attribute = element.attribute(name);
        (attribute ? attribute : element.append_attribute(name)).set_value(value);
    }
    configuration.insert_copy_before(element, configuration.child("operation"));
    for (const auto& command : document.select_nodes("//*[@deviceID]")) {
        command.node().attribute("deviceID").set_value("cam0");
    }
    std::ostringstream text;
    document.save(text);
    return text.str();
}

/// Ordinary scheduling for every thread role (a test may not raise priorities), and the product module and the
/// device drivers registered once per process.
inline void prepare_process()
{
    auto& settings = halvex::common::settings_file::instance("");
    for (const char* role : {"high_priority_processing_thread", "device_communication_thread", "other_thread"}) {
        settings.force_property(std::string(role) + "_scheduler", "SCHED_OTHER");
    }
    static std::once_flag once;
    std::call_once(once, [] {
        auto registry = halvex::factory::ModuleRegistry::process();
        halvex::mods::ketrane::register_module(registry);
        (void)halvex::mods::device_factory::getInstance(registry);
    });
}

/// The live acquisition context of `calibration`, a calibration text.
inline std::shared_ptr<AcquisitionContext> make_context(const std::string& calibration)
{
    return std::make_shared<AcquisitionContext>(std::make_shared<halvex::factory::Calibration>(
        calibration, "", "init.xml", "/calibrations/test/init.xml", true, std::nullopt, std::nullopt));
}

/// An initialised context, how long to wait for each of its answers, and what to show when a wait fails.
struct acquisition_run {
    AcquisitionContext& context;
    std::chrono::seconds patience;
    std::function<std::string()> report;

    template <class Future>
    bool answered(const Future& future) const
    {
        return future.wait_for(patience) == std::future_status::ready;
    }
};

/// Software captures each carry the id the device announced as next, rising, with the image item "raw".
inline void expect_software_captures_carry_the_triggered_ids(const acquisition_run& r)
{
    ASSERT_TRUE(r.answered(r.context.set_operation_mode(modes::Software)));
    std::uint64_t previous = 0;
    for (int i = 0; i < 3; ++i) {
        const auto expected = r.context.get_device(0)->get_NextTriggerID();
        const auto capture = r.context.capture(false);
        ASSERT_TRUE(r.answered(capture)) << r.report();
        const measurement_ptr measurement = capture.get();
        ASSERT_TRUE(measurement);
        EXPECT_EQ(measurement->getFrameID(), expected);
        EXPECT_GT(measurement->getFrameID(), previous);
        previous = measurement->getFrameID();
        EXPECT_TRUE(measurement->getData().contains("raw"));
    }
}

/// A continuous run of the internal clock queues measurements of that mode with rising ids.
inline void expect_the_internal_clock_fills_the_queue_with_rising_ids(const acquisition_run& r)
{
    ASSERT_TRUE(r.answered(r.context.set_operation_mode(modes::Internal)));
    ASSERT_TRUE(r.answered(r.context.continuous(true)));
    std::vector<measurement_ptr> taken;
    while (taken.size() < 4) {
        const auto next = r.context.get_next_measurement(std::chrono::seconds(20));
        ASSERT_TRUE(next) << r.report();
        taken.push_back(*next);
    }
    for (std::size_t i = 1; i < taken.size(); ++i) {
        EXPECT_GT(taken[i]->getFrameID(), taken[i - 1]->getFrameID());
    }
    EXPECT_EQ(taken.front()->getOperatingMode(), modes::Internal);
    ASSERT_TRUE(r.answered(r.context.continuous(false)));
}

}  // namespace acquisition_test
