// The RGB display's channel jobs on the plug-in pool (host route, real threads; run by the ThreadSanitizer build too):
// inside a job of a one-thread pool, and three channels that share one evaluate block.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/test/build_paths.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>
#include <halvex/userplugin/thread_pool.hpp>

#include "view_support.hpp"

namespace {
using halvex::test::cube_of;
using halvex::test::image_document;
using halvex::test::input;

// Values of 0.5, 0.1 and 0.3 of the 16-bit range in every band of three pixels.
std::shared_ptr<halvex::data::Cube> cube()
{
    std::vector<unsigned short> values;
    for (unsigned short v : {32768, 6554, 19661}) {
        values.insert(values.end(), 7, v);
    }
    return cube_of<unsigned short>(3, 1, 7, values, {400, 450, 500, 550, 600, 650, 700});
}

TEST(RgbDisplayPool, ChannelJobsFinishInsideAJobOfAOneThreadPool)
{
    // The settings store is made once per process: this program's first use makes it with one pool thread.
    const halvex::test::temp_directory directory;
    directory.write("core.settings",
                    halvex::test::settings_document(R"(<property id="viewer_thread_count" value="1"/>)"));
    halvex::common::settings_file::instance(directory.path().string());
    const auto pool = halvex::userplugin::getUserpluginThreadPool();
    std::ifstream in(halvex::test::userplugin_samples() / "true_colour.xml", std::ios::binary);
    const std::string document{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<unsigned char> bytes;
    // The whole evaluation is a job of the pool, as the viewer runs it; the display then waits for three more.
    halvex::common::runSingleOnThreadPool([&] { bytes = halvex::test::image_of(document, *cube()); }, pool, true);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{127, 127, 127, 25, 25, 25, 76, 76, 76}));
}

TEST(RgbDisplayPool, ChannelsSharingABlockSeeOneValue)
{
    const std::string document = image_document(
        input("w", "wavelength", "500") + input("k", "scalar", "0.00389") +
            "<evaluate id=\"shared\"><operator type=\"multiply\"><variable ref=\"w\"/><variable ref=\"k\"/>"
            "</operator></evaluate>",
        "<R><variable ref=\"shared\"/></R><G><variable ref=\"shared\"/></G><B><variable ref=\"shared\"/></B>");
    const auto trees = halvex::test::trees_of(document);
    for (int pass = 0; pass < 20; ++pass) {
        const auto records = trees->evaluate(cube().get());
        ASSERT_EQ(records.size(), 1U);
        const auto bytes = halvex::test::bytes_of(records.front());
        // 32768, 6554 and 19661 times 0.00389, truncated.
        EXPECT_EQ(bytes, (std::vector<unsigned char>{127, 127, 127, 25, 25, 25, 76, 76, 76})) << "pass " << pass;
    }
}
}  // namespace
