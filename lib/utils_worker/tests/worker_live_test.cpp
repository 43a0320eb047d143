// A worker fed by a live acquisition context: the simulated camera of the demo calibration runs at 200 frames per
// second in mode Internal, and every measurement the worker takes comes back once, in order, with no id left out.
#include <halvex/processing/worker.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/test/watchdog.hpp>

#include "../src/worker_pimpl.hpp"
#include "context_support.hpp"

namespace halvex::processing {
namespace {

using namespace acquisition_test;

TEST(WorkerLive, AcquiredMeasurementsComeBackInOrder)
{
    test::watchdog guard(std::chrono::seconds(120));
    use_plain_scheduling();
    std::string camera = simcam_element("cam0", true);
    camera.replace(camera.find("value=\"10\""), 10, "value=\"200\"");  // init_fps
    auto context = std::make_shared<acquisition::AcquisitionContext>(
        make_calibration(calibration_with(camera, "cam0")));
    ASSERT_TRUE(eventually([&] { return context->get_isInitialized(); }));
    wait_answered(context->set_operation_mode(data::OperatingMode::Internal));

    Worker worker(std::make_shared<const WorkerSettings>(WorkerSettings{4, 2, 2, 4, false, false, false}));
    WorkerSeam::of(worker).setTaskLists({[](auto, auto) {}}, {[](auto, auto) {}});
    worker.setAcquisitionContext(context);
    EXPECT_TRUE(worker.hasAcquisitionContext());
    wait_answered(context->continuous(true));
    worker.startProcessing();
    std::vector<std::uint64_t> frames;
    for (std::uint64_t id = 0; id < 60; ++id) {
        auto result = worker.getNextResult(std::chrono::system_clock::now() + std::chrono::seconds(30));
        ASSERT_EQ(result->id, id);
        frames.push_back(result->measurement->getFrameID());
    }
    worker.stopProcessing();
    wait_answered(context->continuous(false));
    worker.setAcquisitionContext(nullptr);
    EXPECT_EQ(std::adjacent_find(frames.begin(), frames.end(), std::greater_equal<>()), frames.end());
}

}  // namespace
}  // namespace halvex::processing
