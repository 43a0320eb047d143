// Installs the CUDA memory provider as the library's init does, then runs the tests. The route (GPU or host) is
// chosen by ctest through the emulated device count.
#include <gtest/gtest.h>

#include <halvex/cuda/data/cuda_memory_provider.hpp>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    halvex::cuda::data::register_cuda_memory_provider();
    return RUN_ALL_TESTS();
}
