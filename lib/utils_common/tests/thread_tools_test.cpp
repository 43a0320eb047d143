/*
 * Checks the low-level helpers that name, pin and schedule the calling thread, and the reader of
 * the total memory size. The naming and pinning tests run in short-lived threads, so the runner
 * keeps its own settings, and the priority test uses a pool worker. What took effect is then read
 * back from the system with pthread and sched calls.
 */
#include <halvex/common/thread_tools.hpp>

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <halvex/common/thread_pool.hpp>

namespace thread_tools_test {
namespace {

namespace detail = halvex::common::detail;

struct NameCase {
    const char* name;
    std::string given;
    std::string applied;
};

void PrintTo(const NameCase& row, std::ostream* out)
{
    *out << row.name;
}

class ThreadName : public ::testing::TestWithParam<NameCase> {};

// Linux rejects a name above 15 bytes outright instead of cutting it, so the second half fails if
// the helper passes the name on uncut.
TEST_P(ThreadName, IsCutToFifteenBytesAndApplied)
{
    const auto& row = GetParam();
    EXPECT_EQ(detail::truncatedThreadName(row.given), row.applied);
    std::string seen;
    std::thread([&] {
        detail::setOwnThreadNameInternal(row.given);
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        seen = name;
    }).join();
    EXPECT_EQ(seen, row.applied);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ThreadName,
    ::testing::Values(NameCase{"short", "Processing_3", "Processing_3"},
                      NameCase{"fifteen", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
                      NameCase{"global_pool", "GlobalThreadPool_12", "GlobalThreadPoo"},
                      // Eight two-byte characters: the cut falls inside the eighth, which is left out whole.
                      NameCase{"utf8", "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4",
                               "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"}),
    [](const auto& info) { return std::string(info.param.name); });

// Process id 0 stands for the calling thread, so this must be called on the thread under test.
cpu_set_t own_affinity()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    return set;
}

TEST(CoreAffinity, EmptyOrUnusableListsChangeNothingAndAValidOnePins)
{
    const unsigned hardware = std::thread::hardware_concurrency();
    std::thread([&] {
        const auto before = own_affinity();
        detail::setOwnThreadCoreAffinityInternal({});
        auto after = own_affinity();
        EXPECT_TRUE(CPU_EQUAL(&before, &after));
        // Cores count from zero, so the first value is one past the last core, and 5000 does not
        // even fit into a cpu_set_t. With no usable entry left, the mask must stay as it was.
        detail::setOwnThreadCoreAffinityInternal({hardware, hardware + 5, 5000});
        after = own_affinity();
        EXPECT_TRUE(CPU_EQUAL(&before, &after));

        // The repeated 0 counts once and the entry out of range is skipped, leaving one core. This
        // comes last because it changes the mask that the checks above compare with.
        detail::setOwnThreadCoreAffinityInternal({0, 0, hardware});
        const auto pinned = own_affinity();
        EXPECT_EQ(CPU_COUNT(&pinned), 1);
        EXPECT_TRUE(CPU_ISSET(0, &pinned));
    }).join();
}

TEST(Scheduling, UnknownSchedulerNameIsOutOfRange)
{
    // The helper reports std::out_of_range, whereas the pool's constructor answers the same name
    // with exception_invalid_argument.
    EXPECT_THROW(detail::setOwnThreadPriorityInternal(0, "SCHED_IDLE"), std::out_of_range);
    // Names are matched with their case.
    EXPECT_THROW(detail::setOwnThreadPriorityInternal(0, "sched_other"), std::out_of_range);
}

TEST(Scheduling, PoolWorkerRequestsTheLowEightBitsOfItsPriority)
{
    // A real-time policy on purpose, for one short job that does not spin. Without the privilege the system
    // refuses it and the worker keeps SCHED_OTHER.
    auto pool = std::make_shared<halvex::common::HalvexThreadPool>(1, 300, halvex::common::SchedulerName("SCHED_RR"),
                                                                   std::vector<unsigned>{},
                                                                   halvex::common::PoolName("Realtime"));
    // No policy has the value -1, so a failed query cannot pass for SCHED_RR.
    int policy = -1;
    sched_param param{};
    halvex::common::runSingleOnThreadPool([&] { pthread_getschedparam(pthread_self(), &policy, &param); }, pool, true);
    pool->join();
    if (policy != SCHED_RR) {
        GTEST_SKIP() << "no privilege for real-time scheduling here";
    }
    // 300 = 256 + 44, and 44 lies within the Linux real-time range of 1 to 99.
    EXPECT_EQ(param.sched_priority, 44);  // 300 & 0xff
}

TEST(MemorySize, ReadsMemTotalInKibibytes)
{
    // The first MemTotal line wins over the later one, and kibibytes become bytes: 16318784 * 1024
    // = 16710434816.
    std::istringstream meminfo("MemFree:         1000 kB\nMemTotal:       16318784 kB\nMemTotal: 1 kB\n");
    EXPECT_EQ(detail::parseMemTotal(meminfo), std::optional<std::int64_t>(16710434816LL));
    std::istringstream without("MemFree:         1000 kB\n");
    EXPECT_EQ(detail::parseMemTotal(without), std::nullopt);
    // A missing line gives an empty result, but a line without a number is an error.
    std::istringstream garbled("MemTotal:       many kB\n");
    EXPECT_THROW(detail::parseMemTotal(garbled), std::invalid_argument);
    EXPECT_GT(detail::getMemorySize(), 0);
}

}  // namespace
}  // namespace thread_tools_test
