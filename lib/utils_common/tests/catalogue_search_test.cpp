// Runs with a working directory of its own whose "./locale" holds catalogues too, and with LC_ALL set to
// de_DE.UTF-8 (see CMakeLists.txt).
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

TEST(CatalogueSearch, EmptyIdTakesTheEnvironmentsLocale)
{
    const auto from_environment = get_locale("", "vurex_libs");
    EXPECT_EQ(halvex::get_locale_id(from_environment), "de_DE.UTF-8");
    EXPECT_EQ(render(translate("error"), from_environment), "Fehler");
}
}  // namespace
