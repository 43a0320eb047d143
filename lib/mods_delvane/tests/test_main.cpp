// Installs the CUDA memory provider as the library's init does, then runs the tests. The route (GPU or host) is
// chosen by ctest through the emulated device count.
#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <halvex/cuda/data/cuda_memory_provider.hpp>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    halvex::cuda::data::register_cuda_memory_provider();
#if defined(VUREX_TSAN)
    // OpenCV runs its loops on oneTBB, whose library ThreadSanitizer cannot see into; here they run inline.
    cv::setNumThreads(0);
#endif
    const int result = RUN_ALL_TESTS();
    // Deferred streams may still hold work whose results a test dropped (a cube left unstored); run it while the
    // stand-in's per-thread state lives, not from the memory pools' destructors at exit.
    (void)cudaDeviceSynchronize();
    return result;
}
