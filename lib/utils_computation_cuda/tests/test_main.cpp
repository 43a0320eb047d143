// Installs the CUDA memory provider as the library's init does, then runs the tests. The route (GPU or host) is
// chosen by ctest through the emulated device count.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <halvex/cuda/data/cuda_memory_provider.hpp>

namespace {
/// Runs what tests left queued (deferred streams run work only when waited for) while the process is whole: the
/// pools' teardown at exit would otherwise run it after the stand-in's per-thread state is gone.
class FinishQueuedWork : public ::testing::Environment {
public:
    void TearDown() override { (void)cudaDeviceSynchronize(); }
};
}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new FinishQueuedWork);
    halvex::cuda::data::register_cuda_memory_provider();
    return RUN_ALL_TESTS();
}
