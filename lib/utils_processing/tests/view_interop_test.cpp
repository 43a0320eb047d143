// The view exporter's TIFF files read back by outside readers: tiffdump, tiffinfo, exiftool and GDAL.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/processing/view_exporter.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "tiff_readers.hpp"
#include "view_fixtures.hpp"

namespace halvex::processing::testing {
namespace {

TEST(ViewInterop, ImageOutputAndFullResolutionPanReadBackAsWritten)
{
    TempDir dir;
    const auto m = view_measurement({.cube = true, .preview = false, .pan = true});
    const std::string document = view_document(image_output("a"));
    SettingsArgs args;
    args.add_fullres_pan = true;
    ASSERT_TRUE(std::make_shared<const ViewExporter>(settings_in(dir.path(), args),
                                                     std::make_shared<const ViewExportSettings>(document))
                    ->apply(m));

    // Without pan-sharpening the file holds the plug-in's image as it made it, and the pan as the measurement has it.
    const auto& items = m->getData();
    const auto& cube = *dynamic_cast<const data::ProcDataGen&>(*items.at(data::literals::cube_name).front()).cube();
    const auto outputs = userplugin::Userplugin<unsigned char>(document).evaluate(&cube);
    ASSERT_EQ(outputs.size(), 1u);
    expect_readers_agree(dir.path() / "m_0001_test_a.tiff", "Byte", {bytes_of(*outputs[0].data)},
                         {"IFD0:Make=Halvex", "IFD0:Model=Cam"});
    const auto& pan = dynamic_cast<const data::IGenericData&>(*items.at(data::literals::pan_name).front());
    expect_readers_agree(dir.path() / "m_0001_full_pan.tiff", "Byte", {bytes_of(pan)}, {"IFD0:Make=Halvex"});
}

}  // namespace
}  // namespace halvex::processing::testing
