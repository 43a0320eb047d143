// Runs with a working directory of its own whose "./locale" holds catalogues too (see CMakeLists.txt).
#include <halvex/common/translation.hpp>

#include <gtest/gtest.h>

namespace {
using halvex::get_locale;
using halvex::render;
using halvex::translate;

TEST(CatalogueSearch, ProgramDirectoryComesBeforeWorkingDirectory)
{
    EXPECT_EQ(render(translate("error"), get_locale("de_DE", "vurex_libs")), "Fehler");
}

TEST(CatalogueSearch, WorkingDirectoryIsSearchedNext)
{
    EXPECT_EQ(render(translate("Camera started."), get_locale("de_DE", "vurex_working_dir")),
              "Kamera im Arbeitsverzeichnis gestartet.");
}
}  // namespace
