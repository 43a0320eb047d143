// Installs the CUDA memory provider as the library's init does, then runs the tests. The route (GPU or host) is
// chosen by ctest through the emulated device count.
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
    return RUN_ALL_TESTS();
}
