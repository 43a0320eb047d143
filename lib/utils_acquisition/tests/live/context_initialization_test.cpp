// How a live context comes up: the demo calibration's simulated camera through its start and mode scripts, a
// destruction during initialization, and a context from a session file applying the recorded settings.
#include <halvex/acquisition/acquisition_context.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/mods/cam.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/temp_directory.hpp>

#include "context_access.hpp"
#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
using status = halvex::common::relayed_types::update_status;
namespace modes = halvex::data::OperatingMode;

class SimulatedCameraContext : public ContextTest {};

TEST_F(SimulatedCameraContext, BecomesInitializedAndSwitchesModes)
{
    const auto context = std::make_shared<AcquisitionContext>(make_calibration(demo_calibration_text()));
    EXPECT_EQ(context->get_hardware_state(), 0u);  // the camera comes online about a second after construction
    ASSERT_TRUE(eventually([&] { return context->get_isInitialized(); }));
    EXPECT_EQ(context->get_hardware_state(), 2u);
    EXPECT_EQ(context->get_operation_mode(), modes::Software);
    ASSERT_EQ(context->get_device_cnt(), 1u);
    const auto* camera = dynamic_cast<const halvex::mods::ICam*>(context->get_device(0));
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->get_TriggerMode(), halvex::data::TriggerMode::Software);

    ASSERT_EQ(context->set_operation_mode(modes::Internal).get(), status::done);
    EXPECT_EQ(camera->get_TriggerMode(), halvex::data::TriggerMode::InternalClock);
    EXPECT_EQ(context->get_fps(), 10.0);
    EXPECT_DOUBLE_EQ(auto_exposure_max_time(*context), 50.0);
    EXPECT_TRUE(context->get_capabilities().contains(halvex::data::OperatingModeCapabilities::ACQUISITION_CONTINUOUS));

    ASSERT_EQ(context->continuous(true).get(), status::done);
    EXPECT_TRUE(context->get_running());

    ASSERT_EQ(context->set_operation_mode(modes::Software).get(), status::done);
    EXPECT_EQ(camera->get_TriggerMode(), halvex::data::TriggerMode::Software);
    EXPECT_TRUE(context->get_capabilities().contains(halvex::data::OperatingModeCapabilities::ACQUISITION_CAPTURE));
    EXPECT_EQ(context->get_pixel_format("simcam0"), camera->get_pixelFormat());
}

// Once initialized, the context's getters tell what the camera uses, though no script set it; and the demo
// calibration's scripts hold no command the runner would have to skip.
TEST_F(SimulatedCameraContext, GettersDescribeTheCameraOnceInitialized)
{
    halvex::test::scoped_recording_sink sink;
    const auto context = std::make_shared<AcquisitionContext>(make_calibration(demo_calibration_text()));
    ASSERT_TRUE(eventually([&] { return context->get_isInitialized(); }));
    const auto* camera = dynamic_cast<const halvex::mods::ICam*>(context->get_device(0));
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(context->get_integration_time(), camera->get_IntegrationTime());
    EXPECT_EQ(context->get_fps(), camera->get_FPS());
    EXPECT_EQ(texts_at(sink, halvex::common::level::warning), std::vector<std::string>{});
}

TEST_F(SimulatedCameraContext, DestroyedDuringItsInitialModeScriptIsNeverInitialized)
{
    halvex::test::scoped_recording_sink sink;
    auto context = std::make_shared<AcquisitionContext>(make_calibration(demo_calibration_text()));
    // The mode script waits for the camera, which is not online yet.
    ASSERT_TRUE(eventually([&] { return logged(sink, "Executing command acquisition_setTriggerMode"); }));
    context.reset();  // joins the initialization thread, which does not wait for the script
    EXPECT_FALSE(logged(sink, "Acquisition Context: successfully initialized!"));
}

/// A recording of one frame of camera "C": integration time 40 ms, the camera's own record with 80 ms, gain 3.5,
/// pixel format "Mono8" and binning, averaging count 0 as single frames store it; header Internal at 12.5 fps.
std::shared_ptr<halvex::data::SessionFile> recorded_session(const halvex::test::temp_directory& folder,
                                                            const std::string& calibration)
{
    using namespace halvex::data;
    const auto path = folder.path() / "recording.qv3s";
    {
        SessionFile file(path, SessionFile::IOmode::create);
        file.write(SessionFileHeader{OperatingMode::Internal, 12.5});
        auto measurement = std::make_shared<Measurement>(
            "", "Auto_001_0000", 40.0, AssemblyData::currentAssemblyData(),
            std::make_shared<ProductData>("Sim", "0001"), Measurement::time_point(std::chrono::seconds(1700000000)),
            Measurement::time_point{}, "factory.xml",
            std::make_shared<const halvex::calibfile::CalibFile>(
                halvex::calibfile::CalibFile{calibration, "recorded", std::nullopt}),
            std::nullopt, std::nullopt, std::nullopt, "", "", "Auto", 0, 1, 0, 1, Measurement::capabilities_t{}, true,
            OperatingMode::Internal, 12.5);
        MemoryFactory::FactoryArgs args;
        args.type = Host;
        measurement->addDataElement("raw_C",
                                    {GenericData<std::uint16_t>::create(cv::Mat(2, 3, CV_16UC1, cv::Scalar(9)), args)});
        auto info = std::make_shared<CamDataInfo>();
        info->integration_time_ms = 80.0;
        info->gain = 3.5;
        info->pixel_format = "Mono8";
        info->binning = true;
        measurement->addDataElement("raw_C_info", {info});
        EXPECT_TRUE(file.write(measurement));
        file.flush();
    }
    return std::make_shared<SessionFile>(path, SessionFile::IOmode::read);
}

class SessionContext : public ContextTest {};

TEST_F(SessionContext, AppliesTheRecordedSettingsOnceInitialized)
{
    control_for("C")->set_answer("set_TriggerMode", answer::never);  // holds initialization until released
    const halvex::test::temp_directory folder;
    const auto session = recorded_session(folder, calibration_with(test_device_element("C", true), "C"));
    const auto context = std::make_shared<AcquisitionContext>(session);
    ASSERT_TRUE(control_for("C")->wait_for_calls("set_TriggerMode", 1));
    EXPECT_TRUE(control_for("C")->values_of("set_Gain").empty());  // not before initialization

    control_for("C")->set_answer("set_TriggerMode", answer::done);
    run_mode_script(*context, modes::Software);  // a second run of the start mode completes initialization
    // Until the recorded settings are applied; they are set one after another on the applier's thread.
    ASSERT_TRUE(eventually([&] { return context->get_fps() == 12.5 && context->get_binning(); }));
    EXPECT_EQ(control_for("C")->values_of("set_IntegrationTimeFacts"), std::vector<std::string>{text_of(2.0)});
    EXPECT_EQ(control_for("C")->values_of("set_Gain"), std::vector<std::string>{text_of(3.5)});
    EXPECT_EQ(control_for("C")->values_of("set_pixelFormat"), std::vector<std::string>{"Mono8"});
    EXPECT_EQ(context->get_average(), 1u);  // the recording's 0 would send no trigger
    EXPECT_EQ(context->get_integration_time(), 40.0);
    EXPECT_EQ(context->get_operation_mode(), modes::Internal);
}

TEST_F(SessionContext, DestroyedBeforeInitializationAppliesNothing)
{
    control_for("C")->set_answer("set_TriggerMode", answer::never);
    const halvex::test::temp_directory folder;
    const auto session = recorded_session(folder, calibration_with(test_device_element("C", true), "C"));
    auto context = std::make_shared<AcquisitionContext>(session);
    ASSERT_TRUE(control_for("C")->wait_for_calls("set_TriggerMode", 1));
    context.reset();
    EXPECT_TRUE(control_for("C")->values_of("set_Gain").empty());
    EXPECT_TRUE(control_for("C")->values_of("set_pixelFormat").empty());
    EXPECT_TRUE(control_for("C")->values_of("set_IntegrationTimeFacts").empty());
}
}  // namespace
