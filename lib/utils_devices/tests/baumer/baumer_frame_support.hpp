#pragma once
// A link whose delivered frames the test records, dropped-frame events, and a way to keep the Baumer pool busy.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/thread_pool.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/mods/baumer/baumer_thread_pool.hpp>

#include "../dropped_frames.hpp"
#include "baumer_test_support.hpp"

namespace baumer_test {

/// One call of the link's data callback.
struct delivery {
    halvex::mods::frame_data_map map;
    unsigned id = 0;
    double time = 0;
};

/// Records the data callback's calls in order.
class frame_recorder {
public:
    void add(halvex::mods::frame_data_map map, unsigned id, double time)
    {
        {
            std::scoped_lock lock(mutex_);
            calls_.push_back({std::move(map), id, time});
        }
        changed_.notify_all();
        change_signal::get().notify();
    }
    /// Waits until `count` calls came; false after `patience`.
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return calls_.size() >= count; });
    }
    std::vector<delivery> calls() const
    {
        std::scoped_lock lock(mutex_);
        std::vector<delivery> copy;
        for (const auto& call : calls_) {
            copy.push_back({call.map, call.id, call.time});
        }
        return copy;
    }
    std::size_t size() const
    {
        std::scoped_lock lock(mutex_);
        return calls_.size();
    }

private:
    mutable std::mutex mutex_;  // guards calls_
    std::condition_variable changed_;
    std::vector<delivery> calls_;
};

/// A link on a state of `xml` that records its frames.
struct recorded_link {
    state_ptr state;
    std::shared_ptr<frame_recorder> frames = std::make_shared<frame_recorder>();
    std::unique_ptr<Baumer2DeviceLink> link;

    explicit recorded_link(const std::string& xml) : state(make_state(xml))
    {
        auto recorder = frames;
        link = std::make_unique<Baumer2DeviceLink>(
            state, [] {},
            [recorder](halvex::mods::frame_data_map map, unsigned id, double time) {
                recorder->add(std::move(map), id, time);
            });
    }
    /// Waits until the link is online and has applied its settings once.
    bool online(const halvex::test::scoped_recording_sink& log) const
    {
        return wait_for([&] { return link->is_online() && count_text(log, "***    Cam => online    ***") > 0; });
    }
    /// Fires `count` software triggers, each once the previous frame was delivered.
    bool trigger_and_collect(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t before = frames->size();
            link->executeSoftwareTrigger();
            if (!frames->wait_for(before + 1)) {
                return false;
            }
        }
        return true;
    }
};

/// The camera record of a delivered frame under `channel`_info; null when there is none.
inline std::shared_ptr<const halvex::data::CamDataInfo> info_of(const halvex::mods::frame_data_map& map,
                                                                const std::string& channel = "raw")
{
    const auto found = map.find(channel + "_info");
    return found == map.end() ? nullptr : std::dynamic_pointer_cast<const halvex::data::CamDataInfo>(found->second);
}

/// The dropped-frame events raised while it lives; each one wakes the waits.
struct dropped_frames : devices_test::dropped_frames {
    dropped_frames() : devices_test::dropped_frames([] { change_signal::get().notify(); }) {}
};

/// Keeps every thread of the Baumer pool busy until released (or destroyed).
class pool_hold {
public:
    pool_hold() : pool_(halvex::mods::baumer::getBaumerThreadPool())
    {
        const std::size_t threads = pool_->threadCount();
        const auto released = release_.get_future().share();
        for (std::size_t i = 0; i < threads; ++i) {
            halvex::common::runSingleOnThreadPool(
                [this, release = released] {
                    started_ += 1;
                    change_signal::get().notify();
                    release.wait();
                },
                pool_, false);
        }
        wait_for([&] { return started_ == static_cast<int>(threads); });
    }
    ~pool_hold() { release(); }
    pool_hold(const pool_hold&) = delete;
    pool_hold& operator=(const pool_hold&) = delete;

    void release()
    {
        if (!released_) {
            released_ = true;
            release_.set_value();
        }
    }

private:
    std::shared_ptr<halvex::common::HalvexThreadPool> pool_;
    std::promise<void> release_;
    std::atomic<int> started_{0};
    bool released_ = false;
};

}  // namespace baumer_test
