#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/data/session_file.hpp>
#include <halvex/processing/measurement_cache.hpp>
#include <halvex/processing/processing_context.hpp>

#include "reference_fixtures.hpp"
#include "session_file_registry.hpp"
#include <halvex/test/recording_sink.hpp>

namespace {
using halvex::data::SessionFile;
using halvex::processing::MeasurementCache;
using halvex::processing::detail::session_file_registry;
using namespace halvex::processing::testing;

// Eight threads ask for one unloaded reference while others register and evict session references on the same
// cache and register session files: one load, one object for all.
TEST(ReferenceConcurrency, FirstLoadIsSharedWhileTheCacheChanges)
{
    const sandbox box;
    write_reference(box.cwd(), "dark", 42);
    const auto session = box.root() / "run.qv3s";
    write_session(session);
    halvex::test::scoped_recording_sink sink;

    MeasurementCache cache{RefType::any};
    const auto reference = file_ref("dark", "");
    ASSERT_TRUE(cache.announce(reference, box.root()));

    constexpr int getters = 8;
    constexpr int others = 4;
    std::latch start(getters + others);
    std::vector<std::shared_ptr<halvex::data::Measurement>> results(getters);
    std::atomic<int> session_loads{0};
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < getters; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[static_cast<std::size_t>(i)] = cache.get(reference);
            });
        }
        // Inserts into the same map while the getters look it up; 19 more stay within the default limit, so the
        // shared reference is never evicted.
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (std::int64_t time = 1; time < 20; ++time) {
                EXPECT_TRUE(cache.announce(file_ref("dark", "", time), box.root()));
            }
        });
        // 200 distinct session references: the session map is evicted about 180 times...
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (std::int64_t time = 0; time < 200; ++time) {
                const auto entry = session_ref(session, static_cast<std::uint64_t>(time % 3), time);
                EXPECT_TRUE(cache.announce(entry));
                if (time % 10 == 0 && cache.get(entry) != nullptr) {
                    ++session_loads;
                }
            }
        });
        // ...while another thread looks up references that may be gone already.
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (std::int64_t time = 0; time < 200; ++time) {
                const auto entry = cache.get(session_ref(session, static_cast<std::uint64_t>(time % 3), time));
                EXPECT_TRUE(entry == nullptr || raw_value(entry) == session_ref_values[time % 3]);
            }
        });
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int round = 0; round < 20; ++round) {
                const auto file = std::make_shared<SessionFile>(session, SessionFile::IOmode::read);
                session_file_registry::get_instance().add_ptr(session, file);
                session_file_registry::get_instance().add_ptr(box.root() / ("alias" + std::to_string(round)), file);
                EXPECT_TRUE(halvex::processing::ProcessingContext::get_session_file_instance(session).has_value());
            }
        });
    }

    ASSERT_NE(results[0], nullptr);
    EXPECT_EQ(raw_value(results[0]), 42);
    for (const auto& result : results) {
        EXPECT_EQ(result, results[0]);
    }
    std::size_t loads = 0;
    for (const auto& text : sink.texts()) {
        loads += text.find("dark.qv3 needs to be loaded.") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(loads, 1U);
    EXPECT_EQ(session_loads.load(), 20);
}

}  // namespace
