// The pan ratio as the processing job adds it: only in reflectance mode, from the measurement's and the white's
// "pan_16". The ratio's memory is GPU-optimised, so this runs on both routes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/processing/processing_context.hpp>

#include "accepting_product.hpp"
#include "factory_test_support.hpp"
#include "reference_fixtures.hpp"

namespace {
using halvex::data::Measurement;
using halvex::processing::ProcessingArguments;
using halvex::processing::ProcessingContext;
using namespace halvex::processing::testing;
namespace mode = halvex::data::CaptureMode;

// Runs whole apply calls through a ProcessingContext and looks for the pan ratio item in the
// measurement that was processed. The fixture registers an accepting product under the name the
// calibration document carries, builds the calibration from that document and then the context
// from the calibration. The test hands with_pan images to the context as dark and white, then
// processes two more of them in different capture modes that share those references.
class PanRatioApply : public ::testing::Test {
protected:
    sandbox box;
    std::shared_ptr<halvex::factory::Calibration> calibration;
    std::unique_ptr<ProcessingContext> context;

    PanRatioApply()
    {
        register_product<AcceptingProduct>("PANRATIO");
        // "Internal" has to list both PROCESSING_SET capabilities, or set_dark and set_white would
        // refuse their references before any processing starts.
        calibration = std::make_shared<halvex::factory::Calibration>(
            halvex::test::calibration_document(
                "<operation><mode name=\"Software\"><capability>PROCESSING_CUBE_DARKSUBTRACT</capability>"
                "<capability>PROCESSING_CUBE_REF</capability></mode><mode name=\"Internal\">"
                "<capability>PROCESSING_SET_WHITE</capability><capability>PROCESSING_SET_DARK</capability>"
                "</mode></operation>",
                "PANRATIO"),
            "", "cal-id", box.root() / "cam", false, std::nullopt, std::nullopt);
        context = std::make_unique<ProcessingContext>(calibration);
    }

    // A measurement of this calibration's camera whose "pan_16" is 4 x 4 of `pan`.
    std::shared_ptr<Measurement> with_pan(const std::string& name, std::uint16_t pan)
    {
        auto m = cube_measurement(box.cwd(), name, 1);
        // The id, serial number and calibration date are set to match the calibration above,
        // because the context refuses a reference of another identity.
        m->setUniqueFactoryFilename("cal-id");
        m->setProductData(std::make_shared<halvex::data::ProductData>("Cam", "42"));
        m->setFactoryCalibrationDate(
            std::chrono::time_point_cast<std::chrono::nanoseconds>(halvex::test::TestProduct::date));
        const cv::Mat image(4, 4, CV_16UC1, cv::Scalar::all(pan));
        m->addDataElement(halvex::data::literals::pan_name16,
                          {halvex::data::GenericData<std::uint16_t>::create(image, {})->freeze()});
        return m;
    }
};

TEST_F(PanRatioApply, ReflectanceAddsTheRatioOtherModesDoNot)
{
    ASSERT_TRUE(context->set_dark(with_pan("dark", 0)));
    ASSERT_TRUE(context->set_white(with_pan("white", 200)));
    context->set_arguments(ProcessingArguments(mode::Cube_Reflectance, false));
    auto m = with_pan("m", 50);
    ASSERT_TRUE(context->apply(m));
    const auto item = m->getData().find(halvex::data::literals::pan_ratio_name);
    // The iterator is dereferenced below, so an absent ratio has to end the test here.
    ASSERT_NE(item, m->getData().end());
    const auto* ratio = dynamic_cast<const halvex::data::IGenericData*>(item->second.at(0).get());
    ASSERT_NE(ratio, nullptr);
    const cv::Mat values = ratio->to_mat_const();
    ASSERT_EQ(values.type(), CV_32FC1);
    // 50 over 200, times 10000, gives 2500; the dark's pan of 0 would not change that if it were
    // subtracted.
    EXPECT_FLOAT_EQ(values.at<float>(3, 3), 2500.0F);

    // The references stay set, so the mode is what differs from the first run. A new measurement
    // is needed because m already carries the ratio.
    context->set_arguments(ProcessingArguments(mode::Cube_DarkSubtract, false));
    auto n = with_pan("n", 50);
    ASSERT_TRUE(context->apply(n));
    EXPECT_FALSE(n->getData().contains(halvex::data::literals::pan_ratio_name));
}

}  // namespace
