/*
 * Checks that the running program finds its own name and directory, and that the configuration
 * directory is the program's directory unless that is exactly /bin.
 */
#include <halvex/tools/process_location.hpp>

#include <gtest/gtest.h>

namespace {
TEST(ProcessLocation, NamesThisTestProgram)
{
    // Tied to the name of the test executable; renaming it means changing both lines.
    EXPECT_EQ(halvex::tools::process_name(), "utils_common_tests");
    EXPECT_TRUE(std::filesystem::exists(halvex::tools::process_path() / "utils_common_tests"));
}

TEST(ProcessLocation, ConfigurationDirectory)
{
    using halvex::common::literals_filesystem::cfg_dir_for;
    EXPECT_EQ(cfg_dir_for("/bin"), "/etc/vurex");
    EXPECT_EQ(cfg_dir_for("/bin/"), "/bin/");  // compared by component: a trailing separator is another path
    EXPECT_EQ(cfg_dir_for("/usr/bin"), "/usr/bin");
    EXPECT_EQ(cfg_dir_for(""), "");
    EXPECT_EQ(halvex::common::literals_filesystem::getCfgDir(), halvex::tools::process_path());
}
}  // namespace
