// Installs the CUDA memory provider as the library's init does, logs everything (so tests can check debug
// lines), then runs the tests; at the end runs what tests left queued. The route (GPU or host) is chosen by ctest
// through the emulated device count.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>

namespace {
/// Deferred streams run work only when waited for: an evaluation that threw leaves work queued, which must run while
/// the process is whole, not from the pools' teardown at exit after the stand-in's per-thread state is gone.
class FinishQueuedWork : public ::testing::Environment {
public:
    void TearDown() override { (void)cudaDeviceSynchronize(); }
};
}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new FinishQueuedWork);
    halvex::set_global_loglevel(halvex::common::level::debug);
    halvex::cuda::data::register_cuda_memory_provider();
    return RUN_ALL_TESTS();
}
