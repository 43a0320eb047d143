// The limit is read once per process: each row is its own ctest process with its own settings directory.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/processing/measurement_cache.hpp>

#include "reference_fixtures.hpp"

namespace {
using halvex::processing::MeasurementCache;
using namespace halvex::processing::testing;

struct LimitRow {
    const char* name;
    std::optional<std::string> setting;  // absent: no measurement_cache_size in the settings
    std::size_t entries_after_22;
};
class CacheLimit : public ::testing::TestWithParam<LimitRow> {};

// Registers 22 references that differ only in time, then counts the entries that still load; the last one
// registered is never the one evicted.
template <class Announce, class Get>
std::vector<bool> present_after_22(Announce announce, Get get)
{
    for (std::int64_t time = 0; time < 22; ++time) {
        EXPECT_TRUE(announce(time));
    }
    std::vector<bool> present;
    for (std::int64_t time = 0; time < 22; ++time) {
        present.push_back(get(time) != nullptr);
    }
    return present;
}

std::size_t count(const std::vector<bool>& present)
{
    std::size_t n = 0;
    for (bool p : present) {
        n += p ? 1 : 0;
    }
    return n;
}

TEST_P(CacheLimit, KeepsLimitPlusOnePerMap)
{
    const auto& row = GetParam();
    const sandbox box(row.setting);
    write_reference(box.cwd(), "ref", 1);
    const auto session = box.root() / "refs.qv3s";
    write_session(session);

    // Two caches of one process share the limit.
    for (int round = 0; round < 2; ++round) {
        MeasurementCache cache{RefType::any};
        const auto files = present_after_22(
            [&](std::int64_t t) { return cache.announce(file_ref("ref", "", t), box.root()); },
            [&](std::int64_t t) { return cache.get(file_ref("ref", "", t)); });
        EXPECT_EQ(count(files), row.entries_after_22);
        EXPECT_TRUE(files.back());

        const auto sessions = present_after_22(
            [&](std::int64_t t) { return cache.announce(session_ref(session, 0, t)); },
            [&](std::int64_t t) { return cache.get(session_ref(session, 0, t)); });
        EXPECT_EQ(count(sessions), row.entries_after_22);
        EXPECT_TRUE(sessions.back());
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, CacheLimit,
                         ::testing::Values(LimitRow{"absent", std::nullopt, 21}, LimitRow{"zero", "0", 1},
                                           LimitRow{"three", "3", 4}, LimitRow{"negative", "-1", 22},
                                           LimitRow{"not_a_number", "abc", 21}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
