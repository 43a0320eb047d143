// Installs the CUDA memory provider as the library's init does, logs everything (so tests can check debug
// lines), then runs the tests. The route (GPU or host) is chosen by ctest through the emulated device count.
#include <gtest/gtest.h>

#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    halvex::set_global_loglevel(halvex::common::level::debug);
    halvex::cuda::data::register_cuda_memory_provider();
    return RUN_ALL_TESTS();
}
