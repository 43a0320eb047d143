#pragma once
#include <condition_variable>
#include <mutex>

namespace halvex::test {
/// A door the test opens once; threads wait in front of it. Thread-safe.
class Gate {
public:
    void open()
    {
        {
            std::scoped_lock lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;  // guards open_
    std::condition_variable cv_;
    bool open_ = false;
};
}  // namespace halvex::test
