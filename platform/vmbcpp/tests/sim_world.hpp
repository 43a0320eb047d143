#pragma once
// A started stand-in over a small camera world, and waiting on what its threads do.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <VmbCPP/VmbCPP.h>
#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include <halvex/test/watchdog.hpp>

namespace sim_test {

constexpr auto patience = std::chrono::seconds(20);

inline vmbcpp_sim::camera_spec camera(const std::string& id)
{
    vmbcpp_sim::camera_spec spec;
    spec.id = id;
    spec.serial = "S-" + id;
    return spec;
}

/// Builds a world, starts the API, and shuts it down and resets the world after the test.
class SimWorld : public ::testing::Test {
protected:
    void start(std::vector<vmbcpp_sim::camera_spec> cameras)
    {
        vmbcpp_sim::build_world({std::move(cameras)});
        ASSERT_EQ(VmbCPP::VmbSystem::GetInstance().Startup(), VmbCPP::VmbErrorSuccess);
    }
    VmbCPP::CameraPtr open(const std::string& id, VmbCPP::VmbAccessModeType access = VmbCPP::VmbAccessModeFull)
    {
        VmbCPP::CameraPtr cam;
        EXPECT_EQ(VmbCPP::VmbSystem::GetInstance().GetCameraByID(id.c_str(), cam), VmbCPP::VmbErrorSuccess);
        EXPECT_EQ(cam->Open(access), VmbCPP::VmbErrorSuccess);
        return cam;
    }
    VmbCPP::FeaturePtr feature(const VmbCPP::CameraPtr& cam, const char* name)
    {
        VmbCPP::FeaturePtr f;
        EXPECT_EQ(cam->GetFeatureByName(name, f), VmbCPP::VmbErrorSuccess) << name;
        return f;
    }
    void TearDown() override
    {
        VmbCPP::VmbSystem::GetInstance().Shutdown();
        vmbcpp_sim::reset_world();
    }

    halvex::test::watchdog watchdog_;
};

/// Collects what a thread of the stand-in reports, and waits for a condition on it.
template <class T>
class Inbox {
public:
    void push(T item)
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
    }
    bool wait_for(const std::function<bool(const std::vector<T>&)>& done)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return done(items_); });
    }
    bool wait_count(std::size_t n)
    {
        return wait_for([n](const std::vector<T>& items) { return items.size() >= n; });
    }
    std::vector<T> items()
    {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> items_;
};

}  // namespace sim_test
