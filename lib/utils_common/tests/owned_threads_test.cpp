// Owned threads are all joined before their owner goes: those that started others, and those others.
#include <halvex/common/owned_threads.hpp>

#include <atomic>

#include <gtest/gtest.h>

namespace halvex::common {
namespace {

// Each thread starts a second one while `join_all` may already wait; none is missed. Finished threads are joined
// as later ones start, so the earlier rounds also run that path.
TEST(OwnedThreads, JoinAllWaitsForThreadsStartedByRunningOnes)
{
    constexpr int rounds = 20;
    std::atomic<int> finished{0};
    OwnedThreads threads;
    for (int i = 0; i < rounds; ++i) {
        threads.start([&] {
            threads.start([&] { ++finished; });
            ++finished;
        });
    }
    threads.join_all();
    EXPECT_EQ(finished.load(), 2 * rounds);
    threads.join_all();  // nothing left: returns at once
}

TEST(OwnedThreads, DestructorJoinsWhatIsStillRunning)
{
    std::atomic<bool> ran{false};
    {
        OwnedThreads threads;
        threads.start([&] { ran = true; });
    }
    EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace halvex::common
