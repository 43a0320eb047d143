#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace halvex::test {
/// Ends the test process when the test has not finished within `limit`: a test that hangs (a deadlock, a wait
/// that never ends) fails at once with a message instead of holding the run until ctest's own timeout.
class watchdog {
public:
    explicit watchdog(std::chrono::seconds limit = std::chrono::seconds(60))
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [&] { return done_; })) {
                  std::fprintf(stderr, "watchdog: the test did not finish within %llds\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~watchdog()
    {
        {
            std::scoped_lock lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;

private:
    std::mutex mutex_;  // guards done_
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the members it uses exist
};
}  // namespace halvex::test
