// A Baumer camera of the stand-in as the primary device of a calibration, acquired through the live acquisition
// context: software captures and continuous frames of the internal clock.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/device.hpp>
#include <halvex/mods/device_factory.hpp>
#include <halvex/mods/ketrane/register.hpp>

#include "baumer_test_support.hpp"

namespace {
using namespace baumer_test;
using halvex::acquisition::AcquisitionContext;
namespace modes = halvex::data::OperatingMode;
using measurement_ptr = AcquisitionContext::measurement_ptr;

/// The demo calibration with a primary Baumer camera "cam0" in place of its simulated one.
std::string calibration_with_baumer()
{
    std::ifstream in(std::filesystem::path(VUREX_SOURCE_DIR) / "share/calibrations/simproduct/init.xml",
                     std::ios::binary);
    std::ostringstream original;
    original << in.rdbuf();
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(original.str().c_str()));
    auto configuration = document.child("configuration");
    while (auto device = configuration.child("device")) {
        configuration.remove_child(device);
    }
    pugi::xml_document camera;
    EXPECT_TRUE(camera.load_string(
        device_xml(property("init_fps", "10"), "", "link=\"required\" primary=\"true\" clock_sync=\"false\"").c_str()));
    configuration.insert_copy_before(camera.document_element(), configuration.child("operation"));
    for (const auto& command : document.select_nodes("//*[@deviceID]")) {
        command.node().attribute("deviceID").set_value("cam0");
    }
    std::ostringstream text;
    document.save(text);
    return text.str();
}

template <class Future>
bool answered(const Future& future)
{
    return future.wait_for(patience) == std::future_status::ready;
}

class BaumerAcquisition : public BaumerTest {
protected:
    void SetUp() override
    {
        BaumerTest::SetUp();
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
        bgapi2_sim::build_world(world_of({camera("SN1")}));
        try {
            context_ = std::make_shared<AcquisitionContext>(std::make_shared<halvex::factory::Calibration>(
                calibration_with_baumer(), "", "init.xml", "/calibrations/test/init.xml", true, std::nullopt,
                std::nullopt));
        } catch (...) {
            FAIL() << all_texts(log_);
        }
        ASSERT_TRUE(wait_for([&] { return context_->get_isInitialized(); })) << all_texts(log_);
    }
    void TearDown() override
    {
        context_.reset();
        BaumerTest::TearDown();
    }
    std::shared_ptr<AcquisitionContext> context_;
};

TEST_F(BaumerAcquisition, SoftwareCapturesCarryTheTriggeredIds)
{
    ASSERT_TRUE(answered(context_->set_operation_mode(modes::Software)));
    std::uint64_t previous = 0;
    for (int i = 0; i < 3; ++i) {
        const auto expected = context_->get_device(0)->get_NextTriggerID();
        const auto capture = context_->capture(false);
        ASSERT_TRUE(answered(capture)) << all_texts(log_);
        const measurement_ptr measurement = capture.get();
        ASSERT_TRUE(measurement);
        EXPECT_EQ(measurement->getFrameID(), expected);
        EXPECT_GT(measurement->getFrameID(), previous);
        previous = measurement->getFrameID();
        EXPECT_TRUE(measurement->getData().contains("raw"));
    }
}

TEST_F(BaumerAcquisition, TheInternalClockFillsTheQueueWithRisingIds)
{
    ASSERT_TRUE(answered(context_->set_operation_mode(modes::Internal)));
    ASSERT_TRUE(answered(context_->continuous(true)));
    std::vector<measurement_ptr> taken;
    while (taken.size() < 4) {
        const auto next = context_->get_next_measurement(std::chrono::seconds(20));
        ASSERT_TRUE(next) << all_texts(log_);
        taken.push_back(*next);
    }
    for (std::size_t i = 1; i < taken.size(); ++i) {
        EXPECT_GT(taken[i]->getFrameID(), taken[i - 1]->getFrameID());
    }
    EXPECT_EQ(taken.front()->getOperatingMode(), modes::Internal);
    ASSERT_TRUE(answered(context_->continuous(false)));
}

// The end of a continuous run stops the camera; software captures afterwards work as in a fresh context.
TEST_F(BaumerAcquisition, SoftwareCapturesWorkAfterAStoppedContinuousRun)
{
    ASSERT_TRUE(answered(context_->set_operation_mode(modes::Internal)));
    ASSERT_TRUE(answered(context_->continuous(true)));
    ASSERT_TRUE(context_->get_next_measurement(std::chrono::seconds(20))) << all_texts(log_);
    ASSERT_TRUE(answered(context_->continuous(false)));
    ASSERT_TRUE(answered(context_->set_operation_mode(modes::Software)));
    for (int i = 0; i < 2; ++i) {
        const auto capture = context_->capture(false);
        ASSERT_TRUE(answered(capture)) << all_texts(log_);
        const measurement_ptr measurement = capture.get();  // throws for a capture given up
        ASSERT_TRUE(measurement);
        EXPECT_TRUE(measurement->getData().contains("raw"));
    }
}

}  // namespace
