#pragma once
// OwnedThreads: threads of unknown length that their owner must see end before it releases what they use.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace halvex::common {

/// Threads an object starts for work of unknown length (script runners, capture threads, closing files) and must
/// see end before it releases what they use. Finished threads are joined when the next one starts; `join_all` (and
/// the destructor) waits for the rest, including threads that running ones start meanwhile. Thread-safe.
class OwnedThreads {
public:
    OwnedThreads() = default;
    ~OwnedThreads();
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;

    /// Runs `body` on a new thread; the thread's native handle, for its scheduling. A failure escaping `body` is
    /// the caller's to prevent: `body` must catch everything. Throws std::system_error when no thread starts.
    std::thread::native_handle_type start(std::function<void()> body);
    /// Joins every thread, those started while it waits included. Not from one of these threads.
    void join_all();

private:
    struct entry {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;  // declared last: joined before `finished` goes
    };
    void join_finished_locked();

    std::mutex mutex_;  // guards threads_
    std::list<entry> threads_;
};

}  // namespace halvex::common
