/*
 * Compares the compiled-in version record with the values handed over by the build system, and
 * checks the description text and the directory constants derived from the program's location.
 */
#include <halvex/common/version.hpp>

#include <string>

#include <gtest/gtest.h>

#include <halvex/common/literals_filesystem.hpp>
#include <halvex/tools/process_location.hpp>

namespace {
namespace hc = halvex::common;

TEST(Version, RecordMatchesTheBuild)
{
    EXPECT_EQ(std::to_string(hc::version::major) + "." + std::to_string(hc::version::minor) + "." +
                  std::to_string(hc::version::patch),
              VUREX_PROJECT_VERSION);  // the version the build system releases under
    EXPECT_EQ(hc::version::build, VUREX_EXPECTED_BUILD_ID);
    EXPECT_FALSE(hc::version::build.empty());
    EXPECT_EQ(hc::version::compileyear, "2024");
}

TEST(Version, BuildDescriptionEndsWithItsFlags)
{
    // The literal holds the version number and the flags of a release build with CUDA, so it must
    // change along with either. A space follows every flag, including the last one.
    EXPECT_EQ(hc::version::build_description(), "3.3.0 build: " + hc::version::build + " flags: RELEASE GPU_CUDA ");
}

TEST(PathConstants, UserDirectoryBelowTheConfigurationDirectory)
{
    namespace lf = hc::literals_filesystem;
    EXPECT_EQ(lf::cfg_dir, halvex::tools::process_path());  // this program does not live in /bin
    EXPECT_EQ(lf::user_dir, lf::cfg_dir / "user");
    // Joining with a plain string as well pins the separators, which a comparison of path objects
    // would not show.
    EXPECT_EQ((lf::user_dir / "settings" / "core.settings").string(),
              halvex::tools::process_path().string() + "/user/settings/core.settings");
}
}  // namespace
