// The plug-in pool: made from its settings, made again after a shut-down, and batches that nest or throw.
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/test/expect_refusal.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>
#include <halvex/userplugin/thread_pool.hpp>

namespace {
using halvex::common::HalvexThreadPool;
using halvex::userplugin::getUserpluginThreadPool;

// Installs the settings store of the process with `properties` (the first instance call wins).
void use_settings(const std::string& properties)
{
    const halvex::test::temp_directory directory;
    // The file has to be in place before the store is asked for, because the store is given just
    // the directory.
    directory.write("core.settings", halvex::test::settings_document(properties));
    // As later calls change nothing, tests with different properties need a process each for their
    // settings to take effect.
    halvex::common::settings_file::instance(directory.path().string());
}

TEST(UserpluginPool, IsMadeOnceAndAgainAfterTheShutDown)
{
    use_settings("");
    const auto pool = getUserpluginThreadPool();
    EXPECT_EQ(pool->getName(), "Userplugin");
    // With no properties set, the pool gets its default of four threads.
    EXPECT_EQ(pool->threadCount(), 4U);
    EXPECT_EQ(getUserpluginThreadPool(), pool);
    // Shuts the pool down while this test still holds it, so its state can be read afterwards and
    // the new pool can be told from it by pointer.
    HalvexThreadPool::joinAllThreadPools();
    EXPECT_TRUE(pool->isJoined());
    // A joined pool must not be handed out again; the request makes a fresh one, which the batch
    // below proves usable.
    const auto renewed = getUserpluginThreadPool();
    EXPECT_NE(renewed, pool);
    EXPECT_FALSE(renewed->isJoined());
    std::vector<int> items = {1, 2, 3};
    // Atomic because the jobs may add from several workers at once.
    std::atomic<int> total{0};
    halvex::common::runOnThreadPool(
        items, [&](int item) { total += item; }, renewed, true);
    // Read straight after the call, so the batch must have finished by the time it returns: 1 + 2
    // + 3 = 6.
    EXPECT_EQ(total.load(), 6);
}

TEST(UserpluginPool, RaisesACountBelowOneToOneThread)
{
    halvex::set_global_loglevel(halvex::common::level::debug);
    use_settings(R"(<property id="viewer_thread_count" value="0"/>)");
    // Placed after the settings and before the first request for the pool: the count is checked
    // when the pool is made, and exactly one warning is expected from there on.
    const halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(getUserpluginThreadPool()->threadCount(), 1U);
    const auto warnings = halvex::test::texts_at(sink, halvex::common::level::warning);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings.front().find("viewer_thread_count"), std::string::npos) << warnings.front();
}

// Installing the settings succeeds; the malformed list is refused when the pool is requested.
TEST(UserpluginPool, RefusesACoreListThatIsNoSelection)
{
    use_settings(R"(<property id="viewer_thread_core_affinity" value="1:2:3:4"/>)");
    halvex::test::expect_refusal<halvex::common::exception_invalid_argument>([] { (void)getUserpluginThreadPool(); },
                                                                             "can't parse range selection string");
}

// A job of a one-thread pool that waits for a batch of the same pool: the waiting worker runs the batch itself.
TEST(UserpluginPool, CompletesANestedBatchWithOneThread)
{
    use_settings(R"(<property id="viewer_thread_count" value="1"/>)");
    const auto pool = getUserpluginThreadPool();
    ASSERT_EQ(pool->threadCount(), 1U);
    // Sized beforehand so that each job writes an element of its own and needs no lock.
    std::vector<int> results(3, 0);
    // The outer job occupies the pool's one thread. If it merely blocked until the inner batch was
    // done, nobody would be left to run that batch and the test would hang.
    halvex::common::runSingleOnThreadPool(
        [&] {
            // Local to the outer job, which stays in scope until the inner batch has finished.
            std::vector<int> channels = {0, 1, 2};
            halvex::common::runOnThreadPool(
                channels, [&](int channel) { results[static_cast<std::size_t>(channel)] = channel + 10; }, pool, true);
        },
        pool, true);
    EXPECT_EQ(results, std::vector<int>({10, 11, 12}));
}

TEST(UserpluginPool, HandsAThrowingJobsExceptionToTheCaller)
{
    use_settings("");
    std::vector<int> items = {0, 1, 2};
    std::atomic<int> ran{0};
    EXPECT_THROW(halvex::common::runOnThreadPool(
                     items,
                     [&](int item) {
                         // Counted before the throw, so the failing job is included in the total.
                         ++ran;
                         if (item == 1) {
                             throw std::runtime_error("channel failed");
                         }
                     },
                     getUserpluginThreadPool(), true),
                 std::runtime_error);
    // One failing job does not cancel the others: all three ran although item 1 threw.
    EXPECT_EQ(ran.load(), 3);
}
}  // namespace
