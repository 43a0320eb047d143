// The sections of a calibration are built on first request, once, by one thread; a failure keeps nothing.
#include <halvex/factory/calibration.hpp>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "factory_test_support.hpp"

namespace calibration_lazy_test {
namespace {
using halvex::factory::Calibration;
using halvex::mods::HostFactory;
using halvex::mods::IProduct;

// Both the plug-in name and the document are only handed over here; a name without a creator is
// accepted and fails later, at the first request that needs the module. The third argument comes
// back as the unique id.
std::shared_ptr<Calibration> make_calibration(const std::string& plugin)
{
    return std::make_shared<Calibration>(
        halvex::test::calibration_document(R"(<operation><mode name="Software"><capability>)"
                                           R"(PROCESSING_CUBE_RAW</capability></mode></operation>)",
                                           plugin),
        "", "init_lazy.xml", "", true, std::nullopt, std::nullopt);
}

// "Counted" makes a test product and counts its creations.
void register_counted(std::atomic<int>& created)
{
    // The lambda keeps a reference to the caller's counter, and nothing here removes the creator
    // again. So each test registers anew with its own counter before it asks for a module.
    HostFactory<IProduct>::register_creator("Counted", [&created](const pugi::xml_node& node) {
        ++created;
        return halvex::test::make_test_product(node);
    });
}

TEST(CalibrationLazy, TwoRequestsShareOneModuleFromOneCreation)
{
    std::atomic<int> created{0};
    register_counted(created);
    const auto calibration = make_calibration("Counted");
    EXPECT_EQ(created.load(), 0);  // nothing is built at construction
    const auto first = calibration->get_product();
    EXPECT_EQ(calibration->get_product(), first);
    // Equal addresses show that the date is read from the same module object, not from a copy or a
    // second module. The count of 1 below therefore covers three requests.
    EXPECT_EQ(&calibration->getFactoryCalibrationDate(), &first->getCalibrationDate());
    EXPECT_EQ(created.load(), 1);
}

TEST(CalibrationLazy, EightFirstRequestsAtOnceBuildOneModule)
{
    std::atomic<int> created{0};
    register_counted(created);
    const auto calibration = make_calibration("Counted");
    // The vector has its full size before the threads start, so no element moves, and each thread
    // writes only its own slot without a lock.
    std::vector<std::shared_ptr<IProduct>> seen(8);
    {
        // A jthread joins in its destructor. The end of this inner block therefore waits for all
        // the threads, and only then are the slots and the counter compared.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // The index is captured by value because the loop goes on changing it while the
            // threads run.
            threads.emplace_back([&, i] { seen[i] = calibration->get_product(); });
        }
    }
    EXPECT_EQ(created.load(), 1);
    for (const auto& module : seen) {
        EXPECT_EQ(module, seen.front());
    }
}

TEST(CalibrationLazy, FailedCreationKeepsNothingAndIsRetried)
{
    int attempts = 0;
    HostFactory<IProduct>::register_creator("FailsOnce", [&](const pugi::xml_node& node) {
        // The first call throws and the second gives a module, so a remembered failure would show
        // as a throw from the second request.
        if (++attempts == 1) {
            throw std::runtime_error("camera busy");
        }
        return halvex::test::make_test_product(node);
    });
    const auto calibration = make_calibration("FailsOnce");
    // The creator throws a runtime_error, but the caller sees a plugin_exception: the request
    // translates what the creator throws.
    EXPECT_THROW((void)calibration->get_product(), halvex::common::plugin_exception);
    EXPECT_NE(calibration->get_product(), nullptr);
    EXPECT_EQ(attempts, 2);
}

TEST(CalibrationLazy, UnknownPluginFailsEveryModuleRequestAlikeWhileTheRestWorks)
{
    const auto calibration = make_calibration("NoSuchModule");
    const std::vector<std::string> lines{"plug-in NoSuchModule not found (shared lib missing or currpted?)",
                                         "Failed to load node", "plug-in/mod exception",
                                         "Problems loading product from factory file."};
    // The second round must give the same lines as the first, so a repeated failure is neither
    // shortened nor reported differently.
    for (int round = 0; round < 2; ++round) {
        {
            // A fresh sink for each request keeps the lines of one failure apart from those of the
            // next.
            halvex::test::scoped_recording_sink sink;
            try {
                (void)calibration->get_product();
                ADD_FAILURE() << "an unknown plug-in gave a module";
            } catch (const halvex::common::plugin_exception& error) {
                // The class text first, as it always read, then why.
                EXPECT_EQ(halvex::get_msgid(error.message()), "plug-in/mod exception: " + lines.front());
            }
            EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::error), lines);
        }
        {
            halvex::test::scoped_recording_sink sink;
            EXPECT_THROW((void)calibration->getFactoryCalibrationDate(), halvex::common::plugin_exception);
            EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::error), lines);
        }
    }
    // After four failed module requests, the id, the product data and the capabilities still load,
    // since they come from the document alone.
    EXPECT_EQ(calibration->getUniqueId(), "init_lazy.xml");
    EXPECT_EQ(calibration->getProductData()->serial_number(), "42");
    EXPECT_EQ(calibration->get_capabilities().at("Software").size(), 1u);
}
}  // namespace
}  // namespace calibration_lazy_test
