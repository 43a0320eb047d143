#pragma once
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace halvex::acquisition {

/// Threads a context starts for work of unknown length (script runners, capture threads) and must see end before
/// it releases what they use. Finished threads are joined when the next one starts; `join_all` waits for the rest,
/// including threads that running ones start meanwhile. Thread-safe.
class owned_threads {
public:
    owned_threads() = default;
    ~owned_threads();
    owned_threads(const owned_threads&) = delete;
    owned_threads& operator=(const owned_threads&) = delete;

    /// Runs `body` on a new thread; the thread's native handle, for its scheduling. A failure escaping `body` is
    /// the caller's to prevent: `body` must catch everything. Throws std::system_error when no thread starts.
    std::thread::native_handle_type start(std::function<void()> body);
    /// Joins every thread, those started while it waits included. Not from one of these threads.
    void join_all();

private:
    struct entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void join_finished_locked();

    std::mutex mutex_;  // guards threads_
    std::list<entry> threads_;
};

}  // namespace halvex::acquisition
