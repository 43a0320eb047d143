// The dispersion table cache: which request is answered by which table, and when a table is computed.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/test/expect_refusal.hpp>
#include <halvex/test/recording_sink.hpp>

#include "delvane_synth.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace synth = halvex::tools::synth;
using offset_list = std::vector<cv::Point2f>;

// Compares bytes, so entries holding the same not-a-number pattern count as equal, which == on
// floats would deny. The size is checked first, as memcmp reads a.size() entries from both tables.
template <class A, class B>
bool same_table(const A& a, const B& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a.front())) == 0;
}

// Keeps the lines that start with one of these texts, so other debug output does not disturb the
// exact lists below. The spellings must match the logged ones letter by letter.
bool is_cache_line(const std::string& text)
{
    for (const char* start : {"requesting dispersion cache", "check cache", "use ", "not fround in cache",
                              "dispersion cache limit", "done. updating cache"})
        if (text.rfind(start, 0) == 0)
            return true;
    return false;
}

// A small camera (64 x 48 sensor, 2 x 2 channels, 16 x 12 x 8 cube) whose model records every request.
class DispersionCache : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration: the records come first, then lens
    // and homography, then the model that takes all three. Reordering the fields would hand the
    // model unbuilt objects.
    DispersionCache()
        : records_(synth::make_delvane_records(synth::rectangular_delvane_parameters())), lens_(records_.lens),
          homography_(records_.homography),
          model_(records_.dispersion, homography_, lens_, 500, 640, 20, 8, records_.channel_offsets)
    {
        halvex::set_global_loglevel(halvex::common::level::debug);
    }

    // Returns the cache's own pointer, so comparing two results tells whether they are the same
    // table and not merely equal ones.
    std::shared_ptr<const dc::dispersion::table> request(const std::optional<offset_list>& offsets, double zoom)
    {
        return model_.getDispersionLutShared(offsets, homography_, lens_, zoom);
    }

    // The debug lines of the cache since the last call.
    std::vector<std::string> lines()
    {
        // Reading consumes: seen_ moves past everything logged so far, so a test must call this
        // after a request whose lines it does not want in the next comparison.
        std::vector<std::string> out;
        const auto all = halvex::test::texts_at(sink_, halvex::common::level::debug);
        for (std::size_t i = seen_; i < all.size(); ++i) {
            if (is_cache_line(all[i]))
                out.push_back(all[i]);
        }
        seen_ = all.size();
        return out;
    }

    offset_list factory() const { return *records_.channel_offsets; }

    synth::DelvaneRecords records_;
    dc::lensCalib lens_;
    dc::homography homography_;
    dc::dispersion model_;
    // Declared after the model, so what the model logs while it is built is not recorded.
    halvex::test::scoped_recording_sink sink_;
    std::size_t seen_ = 0;
};

// The lines of a request that no stored table answers, while the cache still has room.
const std::vector<std::string> computed{"requesting dispersion cache", "check cache", "not fround in cache",
                                        "done. updating cache"};

TEST_F(DispersionCache, AnswersEachRequestFromTheRightTable)
{
    const auto first = request(factory(), 1.0);
    EXPECT_EQ(lines(), computed);
    ASSERT_EQ(first->size(), 16u * 12u * 8u);

    // The current table is tried before the stored ones, which is why no "check cache" line
    // appears here.
    EXPECT_EQ(request(factory(), 1.0), first);  // the very table, no copy
    EXPECT_EQ(lines(), (std::vector<std::string>{"requesting dispersion cache", "use current with zoom 1.000000"}));

    auto near = factory();
    // A shift of 0.0005 is close enough to reuse the table but no longer counts as the current
    // request, so the answer comes from the search. The shift of 0.002 below is too far and forces
    // a new table.
    near[2].y += 0.0005F;
    EXPECT_EQ(request(near, 1.0), first);
    EXPECT_EQ(lines(), (std::vector<std::string>{"requesting dispersion cache", "check cache", "use from cache"}));

    auto apart = factory();
    apart[2].y += 0.002F;
    EXPECT_NE(request(apart, 1.0), first);
    EXPECT_EQ(lines(), computed);

    // A table made for zoom 1.0 does not answer 1.2: the channels project elsewhere.
    const auto zoomed = request(factory(), 1.2);
    EXPECT_EQ(lines(), computed);
    EXPECT_FALSE(same_table(*zoomed, *first));
    // The zoom has a tolerance as well: 1.0005 is answered by the table for 1.0, although the
    // table for 1.2 was the last one used.
    EXPECT_EQ(request(factory(), 1.0005), first);
    EXPECT_EQ(lines(), (std::vector<std::string>{"requesting dispersion cache", "check cache", "use from cache"}));
}

TEST_F(DispersionCache, SeventhListEmptiesTheEntries)
{
    // Fills the cache with six lists a whole pixel apart, far beyond the tolerance, so none
    // answers another. The first, with i = 0, is the factory list itself.
    for (int i = 0; i < 6; ++i) {
        auto offsets = factory();
        offsets[0].x += static_cast<float>(i);
        request(offsets, 1.0);
        EXPECT_EQ(lines(), computed) << i;
    }
    auto seventh = factory();
    seventh[0].x += 6.0F;
    request(seventh, 1.0);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "requesting dispersion cache", "check cache", "not fround in cache",
                           "dispersion cache limit reached, clearing whole dispersion cache prior new calculation",
                           "done. updating cache"}));
    // Recomputing the factory list shows that the clearing removed it, and it also makes this
    // table the current one.
    request(factory(), 1.0);  // the first list is gone with the others
    EXPECT_EQ(lines(), computed);
    // The tiny shift stays within the tolerance. As the factory table is current by now, the
    // answer has to come from the search, which proves that the seventh table was stored after the
    // clearing and not before.
    seventh[0].x += 0.0001F;
    request(seventh, 1.0);  // the seventh stayed
    EXPECT_EQ(lines(), (std::vector<std::string>{"requesting dispersion cache", "check cache", "use from cache"}));
}

TEST_F(DispersionCache, InfinityTableBelongsToItsZoom)
{
    const auto far = request(std::nullopt, 1.3);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"requesting dispersion cache", "requesting dispersion cache for infinity-case",
                                        "requesting dispersion cache for infinity-case -> calculating"}));
    // The second request stops short of the "calculating" line and returns the same pointer.
    EXPECT_EQ(request(std::nullopt, 1.3), far);
    EXPECT_EQ(lines(), (std::vector<std::string>{"requesting dispersion cache",
                                                 "requesting dispersion cache for infinity-case"}));

    // Computed for the zoom asked: the same as a fresh model's table at 1.3 without offsets.
    dc::dispersion fresh(records_.dispersion, homography_, lens_, 500, 640, 20, 8, std::nullopt);
    EXPECT_TRUE(same_table(*far, *fresh.getDispersionLutShared(std::nullopt, homography_, lens_, 1.3)));
    // far is still held here, so its address cannot be taken by a new table and the pointers can
    // be compared safely.
    EXPECT_NE(request(std::nullopt, 1.0), far);
}

TEST_F(DispersionCache, FailedRequestKeepsTheCurrentTable)
{
    const auto first = request(factory(), 1.0);
    // Discards the lines of the first request, so that the last check sees what came after it.
    lines();
    auto short_list = factory();
    short_list.pop_back();  // four ROIs need four points
    halvex::test::expect_refusal<halvex::common::exception_invalid_state>([&] { request(short_list, 1.0); },
                                                                          "Error in dispersion cache");
    // Had the failed request replaced or dropped the current table, this would be a search or a
    // new calculation instead of the same pointer.
    EXPECT_EQ(request(factory(), 1.0), first);
    EXPECT_EQ(lines().back(), "use current with zoom 1.000000");
}

// A channel whose region lies off the map fails its projection, which runs beside the other channels': the request
// is refused like any other failure, the process goes on, and the next request is answered.
TEST_F(DispersionCache, FailedProjectionIsRefused)
{
    // A copy is changed, so lens_ stays usable for the request at the end. Moving one of the four
    // regions by 10000 columns makes a single projection fail while the others can succeed.
    auto lens = records_.lens;
    lens.roi[2].x += 10000;
    const dc::lensCalib off_the_map(lens);
    halvex::test::expect_refusal<halvex::common::exception_invalid_state>(
        [&] { (void)model_.getDispersionLutShared(factory(), homography_, off_the_map, 1.0); },
        "Error in dispersion cache");
    EXPECT_FALSE(request(factory(), 1.0)->empty());
}

TEST_F(DispersionCache, CopyForCallersEqualsTheCachedTable)
{
    const auto shared = request(factory(), 1.0);
    const auto copy = model_.getDispersionLut(factory(), homography_, lens_, 1.0);
    EXPECT_TRUE(same_table(copy, *shared));
    // The copy has storage of its own, so changing it does not touch the cached table that other
    // callers share.
    EXPECT_NE(copy.data(), shared->data());
}
}  // namespace
