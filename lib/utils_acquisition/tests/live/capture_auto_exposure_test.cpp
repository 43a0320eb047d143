// Exposure correction through assembly, with a camera-line module whose brightness deviation is
// (measured integration time / target)^1/2, and with the simulated product, which has no valid metric.
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/data/measurement.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/cam.hpp>
#include <halvex/mods/simproduct/simproduct.hpp>

#include "capture_support.hpp"
#include "context_access.hpp"
#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
namespace modes = halvex::data::OperatingMode;

std::atomic<double> target_ms{40.0};
std::atomic<double> reported_deviation{0.0};

/// The simulated product with a brightness that follows the integration time.
class metered_product final : public halvex::mods::simproduct::Simproduct {
public:
    using Simproduct::Simproduct;
    halvex::data::AutoExposureMetrics calcExposureMetrics(MeasurementRef measurement) const override
    {
        const double deviation = std::sqrt(measurement->get_integrationTime() / target_ms.load());
        reported_deviation.store(deviation);
        return {deviation, 0.0};
    }
    static std::shared_ptr<halvex::mods::IProduct> generate(const pugi::xml_node& product)
    {
        return std::shared_ptr<halvex::mods::IProduct>(new metered_product(product),
                                                       &halvex::data::ForeignDelete::static_release);
    }
};

/// `calibration` with the metered product in place of the simulated one.
std::string metered(const std::string& calibration)
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto registry = halvex::factory::ModuleRegistry::process();
        registry.add_product("ACQMETERED", &metered_product::generate);
    });
    pugi::xml_document document;
    document.load_string(calibration.c_str());
    document.child("configuration").child("product").attribute("plugin").set_value("ACQMETERED");
    std::ostringstream text;
    document.save(text);
    return text.str();
}

class AutoExposure : public ContextTest {
protected:
    static std::shared_ptr<AcquisitionContext> started(const std::string& calibration)
    {
        auto context = std::make_shared<AcquisitionContext>(make_calibration(calibration));
        EXPECT_TRUE(eventually([&] { return context->get_isInitialized(); }));
        return context;
    }
};

TEST_F(AutoExposure, CapturesBringTheDeviationIntoTheBand)
{
    target_ms = 40.0;
    const advancing_clock time;  // read by the context and its camera
    const auto context = started(metered(calibration_with(simcam_element("cam0", true), "cam0")));
    const auto* camera = dynamic_cast<const halvex::mods::ICam*>(context->get_device(0));
    ASSERT_NE(camera, nullptr);
    // The camera reports the integration time it is set to (its multiplier is 0.01 unless configured).
    context->set_integration_time_multiplier("cam0", 1.0).wait_for(20s);
    context->set_integration_time(100.0).wait_for(20s);
    context->set_auto_exp(true);
    bool converged = false;
    for (int capture = 0; capture < 8 && !converged; ++capture) {
        time.clock->advance(400ms);  // beyond the rate limit of three corrections per second
        measurement_of(context->capture(false));
        // A correction asked for while assembling reaches the camera on another thread; the next frame needs it.
        ASSERT_TRUE(eventually([&] { return camera->get_IntegrationTime() == context->get_integration_time(); }));
        const double deviation = reported_deviation.load();
        converged = deviation >= 0.95 && deviation <= 1.05;
    }
    EXPECT_TRUE(converged) << "last deviation " << reported_deviation.load();
    EXPECT_NEAR(context->get_integration_time(), 40.0, 4.0);
}

TEST_F(AutoExposure, InternalModeCapsAtHalfTheFramePeriodAndSetFpsAtNineTenths)
{
    target_ms = 320.0;           // a frame of 20 ms asks for 80 ms
    const advancing_clock time;  // frames are stamped with its time
    const auto a = control_for("A");
    const auto context = started(metered(calibration_with(test_device_element("A", true), "A")));
    const auto switched = context->set_operation_mode(modes::Internal);
    ASSERT_EQ(switched.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(auto_exposure_max_time(*context), 50.0);
    context->set_auto_exp(true);

    time.clock->advance(400ms);  // beyond the rate limit of three corrections per second
    deliver(*a, 1, 1, 20.0);
    const auto first = context->get_next_measurement(20s);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)->get_integrationTime(), 20.0);  // taken with the old time
    EXPECT_NEAR(context->get_integration_time(), 50.0, 1e-9);

    context->set_fps(10.0);
    EXPECT_NEAR(auto_exposure_max_time(*context), 90.0, 1e-9);
    time.clock->advance(400ms);
    deliver(*a, 2, 2, 20.0);
    ASSERT_TRUE(context->get_next_measurement(20s));
    EXPECT_NEAR(context->get_integration_time(), 80.0, 1e-6);
}

TEST_F(AutoExposure, SimulatedProductWithoutMetricLeavesTheIntegrationTime)
{
    const advancing_clock time;
    const auto context = started(calibration_with(simcam_element("cam0", true), "cam0"));
    context->set_integration_time(100.0).wait_for(20s);
    context->set_auto_exp(true);
    for (int capture = 0; capture < 2; ++capture) {
        time.clock->advance(400ms);
        measurement_of(context->capture(false));
    }
    EXPECT_EQ(context->get_integration_time(), 100.0);
}

}  // namespace
