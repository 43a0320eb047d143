/*
 * Starts threads and keeps them until they are joined, at the latest in the destructor. A flag
 * shared with each thread records that its body has returned, which lets start() clear out
 * finished threads first.
 */
#include <halvex/common/owned_threads.hpp>

#include <utility>

namespace halvex::common {

OwnedThreads::~OwnedThreads()
{
    join_all();
}

std::thread::native_handle_type OwnedThreads::start(std::function<void()> body)
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::scoped_lock lock(mutex_);
    join_finished_locked();
    std::jthread thread([body = std::move(body), finished] {
        body();
        finished->store(true);
    });
    const auto handle = thread.native_handle();
    threads_.push_back(entry{std::move(finished), std::move(thread)});
    return handle;
}

void OwnedThreads::join_all()
{
    for (;;) {
        std::list<entry> running;
        {
            std::scoped_lock lock(mutex_);
            running.swap(threads_);
        }
        if (running.empty()) {
            return;
        }
        running.clear();  // each jthread joins as it goes, unlocked: running threads may start more
    }
}

void OwnedThreads::join_finished_locked()
{
    // Erasing an entry joins its jthread. The flag is set after body() returns, so the join is
    // short even though the mutex is held.
    std::erase_if(threads_, [](const entry& item) { return item.finished->load(); });
}

}  // namespace halvex::common
