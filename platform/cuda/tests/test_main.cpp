// The stand-in's tests share one process when run without ctest: each test starts from the configuration the
// environment gave, and death tests run in a fresh process of their own, where the stand-in reads the environment
// anew (the environment tests rely on that).
#include <gtest/gtest.h>

#include <halvex_cuda/control.hpp>

namespace {

class RestoreConfiguration : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { halvex_cuda::restore_configuration(); }
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::UnitTest::GetInstance()->listeners().Append(new RestoreConfiguration);
    return RUN_ALL_TESTS();
}
