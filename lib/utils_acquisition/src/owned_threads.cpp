/*
 * Keeps each started thread in a list with a flag that its body has returned, which lets start
 * clear away ended threads without waiting for busy ones.
 */
#include "owned_threads.hpp"

#include <utility>

namespace halvex::acquisition {

owned_threads::~owned_threads()
{
    join_all();
}

std::thread::native_handle_type owned_threads::start(std::function<void()> body)
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::scoped_lock lock(mutex_);
    // Each join here is brief, since the flag is the last thing a thread sets.
    join_finished_locked();
    std::thread thread([body = std::move(body), finished] {
        body();
        finished->store(true);
    });
    // Must be read before the move, which leaves `thread` without a handle.
    const auto handle = thread.native_handle();
    threads_.push_back(entry{std::move(thread), std::move(finished)});
    return handle;
}

void owned_threads::join_all()
{
    for (;;) {
        std::list<entry> running;
        {
            // The list is swapped out so that joining happens without the mutex; a running thread
            // may call start meanwhile, and the next round picks up what it added.
            std::scoped_lock lock(mutex_);
            running.swap(threads_);
        }
        if (running.empty()) {
            return;
        }
        for (auto& item : running) {
            item.thread.join();
        }
    }
}

void owned_threads::join_finished_locked()
{
    for (auto item = threads_.begin(); item != threads_.end();) {
        if (item->finished->load()) {
            item->thread.join();
            item = threads_.erase(item);
        } else {
            ++item;
        }
    }
}

}  // namespace halvex::acquisition
