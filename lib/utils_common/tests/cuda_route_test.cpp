// The route decision against whichever runtime the build links: the stand-in, or the toolkit's libcudart. Without a
// device both fail the device count and leave the count unwritten (the toolkit's without a driver, the stand-in's on
// the host route), so the host route takes the probe through that failure.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/test/recording_sink.hpp>

namespace cuda_route_test {
namespace {
std::size_t count_of(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}
}  // namespace
}  // namespace cuda_route_test

TEST(CudaRoute, TheLogLineNamesTheRouteTheRuntimeGives)
{
    int count = -1;  // a failing runtime may leave it as it is
    const cudaError_t status = cudaGetDeviceCount(&count);
    const bool device = status == cudaSuccess && count > 0;
    auto book = std::make_shared<halvex::test::record_book>();
    halvex::get_logger()->add_sink(std::make_unique<halvex::test::recording_sink>("route", book));

    EXPECT_EQ(halvex::common::cudaAvailable(), device) << cudaGetErrorString(status);
    EXPECT_EQ(halvex::common::cudaUse(false), device);
    const std::vector<std::string> texts = book->texts();
    EXPECT_EQ(cuda_route_test::count_of(texts, "CUDA device(s) found."), device ? 1u : 0u);
    EXPECT_EQ(cuda_route_test::count_of(texts, "No CUDA device found."), device ? 0u : 1u);
}
