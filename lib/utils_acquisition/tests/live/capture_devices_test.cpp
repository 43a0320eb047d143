// Frame gathering and assembly over scriptable cameras "A" (primary) and "B": time matching, optional and lost
// frames, numbering, capture time, averaging and preprocessing, failures in assembly and dropped captures.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/test/recording_sink.hpp>

#include "capture_support.hpp"
#include "context_access.hpp"
#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
namespace modes = halvex::data::OperatingMode;

// The set survives without a frame from this camera, whereas test_device_element("B", false) gives
// a "B" whose missing frame drops the set.
const std::string optional_b = R"(<device plugin="AcqTestDevice" id="B" link="optional" primary="false"/>)";

/// `calibration` with a preprocessing directive: "copy" is half of "raw_B".
std::string with_copy_of_b(const std::string& calibration)
{
    pugi::xml_document document;
    document.load_string(calibration.c_str());
    pugi::xml_document directive;
    directive.load_string(R"(<preprocessor>
        <virtual_frame id="copy" datatype="uint16" width="4" height="2"/>
        <copy_frame from_id="raw_B" to_id="copy"><value_scale factor="0.5"/></copy_frame></preprocessor>)");
    // A pugixml node belongs to its document, so the directive is copied into the calibration. The
    // result is returned as text and outlives both documents.
    document.child("configuration").append_copy(directive.child("preprocessor"));
    std::ostringstream text;
    document.save(text);
    return text.str();
}

// Tests script the frames of "B" first and then deliver one on "A", because the primary's frame
// sets off the gathering and "B" must have its answer ready by then.
class Gathering : public ContextTest {
protected:
    // Builds the context from `devices`, or from `calibration_text` when that is given, in which
    // case `devices` is ignored. Preprocessing is registered before the context reads its
    // calibration. It returns void because ASSERT_TRUE demands that.
    void start(const std::string& devices, const std::string& calibration_text = "")
    {
        register_preprocessing();
        a_ = control_for("A");
        b_ = control_for("B");
        const std::string text = calibration_text.empty() ? calibration_with(devices, "A") : calibration_text;
        context_ = std::make_shared<AcquisitionContext>(make_calibration(text));
        ASSERT_TRUE(eventually([&] { return context_->get_isInitialized(); }));
        context_->set_integration_time(0.01);
    }
    // Throws instead of asserting, since a function that returns a value cannot use ASSERT;
    // GoogleTest reports the exception as a failure of the test.
    measurement_ptr next() const
    {
        const auto taken = context_->get_next_measurement(20s);
        if (!taken) {
            throw std::runtime_error("no measurement queued");
        }
        return *taken;
    }

    std::shared_ptr<device_control> a_;
    std::shared_ptr<device_control> b_;
    // Declared last and so released first, while the fixture still holds both camera controls.
    std::shared_ptr<AcquisitionContext> context_;
};

TEST_F(Gathering, SecondaryFrameTooFarOffInTimeDropsTheSet)
{
    start(test_device_element("A", true, "clock_sync=\"true\"") + test_device_element("B", false));
    switch_mode(*context_, modes::Internal);  // 10 frames per second: a tolerance of 100 ms
    halvex::test::scoped_recording_sink sink;
    b_->add_frame(5, test_frame("raw_B", 2));
    // Scripts frame 5 as the closest match, 150 ms away, which is over the 100 ms tolerance. The
    // id differs from the primary's 1 and 2 because matching here goes by time, not by number.
    b_->set_closest(5, 150);
    deliver(*a_, 1, 1);
    // Dropping happens on another thread, so the test waits for this message before it checks that
    // the queue is still empty.
    ASSERT_TRUE(eventually([&] { return logged(sink, "Empty or unfinished - dropping the frame"); }));
    EXPECT_TRUE(logged(sink, "Too much deviation from primary device timestamp: 150ms! Dropping frame."));
    EXPECT_FALSE(context_->has_next_measurement());

    b_->set_closest(5, 60);  // within the tolerance
    deliver(*a_, 2, 3);
    const auto measurement = next();
    EXPECT_EQ(first_value(*measurement, "raw_A"), 3);
    EXPECT_EQ(first_value(*measurement, "raw_B"), 2);
}

TEST_F(Gathering, OptionalCameraWithoutFrameLeavesItsItemsOut)
{
    start(test_device_element("A", true) + optional_b);
    halvex::test::scoped_recording_sink sink;
    deliver(*a_, 1, 4);
    const auto measurement = next();
    EXPECT_TRUE(measurement->getData().contains("raw_A"));
    EXPECT_FALSE(measurement->getData().contains("raw_B"));
    EXPECT_TRUE(logged(sink, "B not dropping frame, component's data is not required (optional)"));
}

TEST_F(Gathering, LostPrimaryFrameAdvancesTheSecondaryAndSkipsASequenceNumber)
{
    start(test_device_element("A", true) + test_device_element("B", false));
    // Announces a lost primary frame. It uses up frame 1 of "B" and sequence number 1, so the next
    // primary frame pairs with frame 2 of "B" (value 22, not 21) and gets number 2.
    a_->announce(0, 0.0);
    // The data handler moves the secondary's base first and the sequence number after it.
    ASSERT_TRUE(eventually(
        [&] { return bases_of(*context_).bases().at("B") == 2 && context_->get_session_info().sequence_no == 1u; }));

    b_->add_frame(1, test_frame("raw_B", 21));
    b_->add_frame(2, test_frame("raw_B", 22));
    deliver(*a_, 1, 11);
    const auto measurement = next();
    EXPECT_EQ(first_value(*measurement, "raw_B"), 22);
    EXPECT_EQ(measurement->get_sequenceNo(), 2u);
    EXPECT_EQ(measurement->getName(), "Auto_000_0002");
}

TEST_F(Gathering, LastSequenceNumberGoesOnToTheNextVideo)
{
    start(test_device_element("A", true));
    // The next measurement would pass the last sequence number of video 4, so the video number
    // steps to 5 and the sequence restarts at 0.
    context_->set_session_info({"Run", 4, 2147483614});
    deliver(*a_, 1, 1);
    const auto measurement = next();
    EXPECT_EQ(measurement->getName(), "Run_005_0000");
    EXPECT_EQ(measurement->get_videoNo(), 5u);
    EXPECT_EQ(measurement->get_sequenceNo(), 0u);
}

TEST_F(Gathering, CaptureTimeIsTheEarliestFrameTimeAndAFutureClockIsReportedOnce)
{
    start(test_device_element("A", true) + test_device_element("B", false));
    halvex::test::scoped_recording_sink sink;
    const clock_time now = std::chrono::system_clock::now();
    // "B" is 50 ms old and "A" 10 ms, so the capture time must come from the secondary.
    b_->add_frame(1, test_frame("raw_B", 1, now - 50ms));
    deliver(*a_, 1, 1, 10.0, now - 10ms);
    EXPECT_EQ(next()->getCaptureTime(), now - 50ms);

    // Two sets in a row are stamped an hour ahead. Each capture time must still not exceed the
    // present, and the sink spans both sets to show that the message is logged a single time.
    for (std::uint64_t id : {2, 3}) {
        const clock_time later = std::chrono::system_clock::now() + 1h;
        b_->add_frame(id, test_frame("raw_B", 1, later));
        deliver(*a_, id, 1, 10.0, later);
        const auto measurement = next();
        EXPECT_LE(measurement->getCaptureTime(), std::chrono::system_clock::now());
    }
    EXPECT_EQ(times_logged(sink, "Internal hardware clock malfunction detected."), 1u);
}

TEST_F(Gathering, FramesAreAveragedThenPreprocessed)
{
    start("", with_copy_of_b(calibration_with(test_device_element("A", true) + optional_b, "A")));
    // One capture now needs two primary frames, so its future becomes ready after the second
    // delivery. The averages are (10 + 30) / 2 = 20 for "A" and (100 + 300) / 2 = 200 for "B", and
    // the copy is 200 * 0.5 = 100.
    context_->set_average(2);
    halvex::test::scoped_recording_sink sink;
    const auto future = context_->capture(false);
    b_->add_frame(1, test_frame("raw_B", 100));
    deliver(*a_, 1, 10);
    b_->add_frame(2, test_frame("raw_B", 300));
    deliver(*a_, 2, 30);
    const auto measurement = measurement_of(future);
    EXPECT_EQ(measurement->get_numAvg(), 2u);
    EXPECT_EQ(first_value(*measurement, "raw_A"), 20);
    EXPECT_EQ(first_value(*measurement, "raw_B"), 200);
    EXPECT_EQ(first_value(*measurement, "copy"), 100);  // half of the average, not an average of halves
}

TEST_F(Gathering, FailedAssemblyFailsItsCaptureAndTheHandlerGoesOn)
{
    start("", with_copy_of_b(calibration_with(test_device_element("A", true) + optional_b, "A")));
    halvex::test::scoped_recording_sink sink;
    const auto failing = context_->capture(false);
    // Since "B" is optional the set is not dropped; it reaches assembly, where the copy directive
    // finds no source. The error must arrive through the future of the capture.
    deliver(*a_, 1, 1);  // no "raw_B" to copy from
    ASSERT_EQ(failing.wait_for(20s), std::future_status::ready);
    EXPECT_NE(failure_of(failing).find("Cannot find specified source data"), std::string::npos);
    EXPECT_TRUE(logged(sink, "Could not assemble the measurement of a trigger."));

    // Shows that the handler thread survived the exception: the same directive now finds its
    // source and gives 8 * 0.5 = 4.
    const auto next_capture = context_->capture(false);
    b_->add_frame(2, test_frame("raw_B", 8));
    deliver(*a_, 2, 2);
    EXPECT_EQ(first_value(*measurement_of(next_capture), "copy"), 4);
}

TEST_F(Gathering, DroppedCaptureFailsAndTheNextGoesThrough)
{
    start(test_device_element("A", true) + test_device_element("B", false));
    const auto dropped = context_->capture(false);
    deliver(*a_, 1, 1);  // the required "B" has no frame
    // A dropped set must end its capture with an error, or the caller would wait on the future
    // without end.
    ASSERT_EQ(dropped.wait_for(20s), std::future_status::ready);
    EXPECT_NE(failure_of(dropped).find("invalid state exception"), std::string::npos);

    const auto next_capture = context_->capture(false);
    b_->add_frame(2, test_frame("raw_B", 5));
    deliver(*a_, 2, 6);
    EXPECT_EQ(first_value(*measurement_of(next_capture), "raw_B"), 5);
}

TEST_F(Gathering, CaptureWhoseFramesNeverArriveExpires)
{
    start(test_device_element("A", true));
    const auto lost = context_->capture(false);
    // One set: the readout and the default wait (about 400 ms), the 1100 ms of a retrieval and a second of slack.
    ASSERT_EQ(lost.wait_for(20s), std::future_status::ready);
    EXPECT_NE(failure_of(lost).find("invalid state exception"), std::string::npos);
    // Checked without waiting, so this relies on the entry being removed by the time the future is
    // ready.
    EXPECT_TRUE(pending_of(*context_).ids().empty());

    const auto next_capture = context_->capture(false);
    // Id 1 went to the lost capture, so the frame for this one carries id 2.
    deliver(*a_, 2, 9);
    EXPECT_EQ(first_value(*measurement_of(next_capture), "raw_A"), 9);
}

}  // namespace
