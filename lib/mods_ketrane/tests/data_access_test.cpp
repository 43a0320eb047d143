/*
 * Checks the helpers that look up named elements in a measurement and add or remove its string
 * flags. The extractors answer empty when the element is absent, has another type or the
 * measurement is null, and they leave the reason as a debug line. The tests therefore open a
 * recording sink before the calls and compare the collected text. The string helpers are judged by
 * the element count, which has to return to its starting value once the flags are removed.
 */
#include <halvex/mods/ketrane/data_access.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/test/recording_sink.hpp>

#include "kx407_fixture.hpp"

namespace {
namespace kt = halvex::mods::ketrane::testing;
namespace hd = halvex::data;
namespace mk = halvex::mods::ketrane;
using halvex::common::level;

std::vector<std::string> debug_lines(const halvex::test::scoped_recording_sink& sink)
{
    return halvex::test::texts_at(sink, level::debug);
}

TEST(KetraneDataAccess, LookupsAnswerEmptyWithTheirReason)
{
    const auto p = kt::synth::small_ketrane_parameters();
    auto m = kt::reference(p, 7);
    auto eight = hd::GenericData<unsigned char>::create(2, 2, 1, hd::MemoryFactory::FactoryArgs{});
    m->addDataElement("eight", {eight->freeze()});

    halvex::test::scoped_recording_sink sink;
    // The second argument only labels the message and the third is the key looked up, so the log
    // says "raw" although "eight" is fetched.
    EXPECT_FALSE(mk::extract_container_ptr<hd::GenericData<const unsigned short>>(m.get(), "raw", "eight"));
    EXPECT_FALSE(mk::extract_container_ptr<hd::PointSpectrumData>(m.get(), "sprad spectrum", "absent"));
    EXPECT_FALSE(mk::extract_container_ptr<hd::ProcDataGen>(m.get(), "white", "eight"));
    EXPECT_EQ(mk::extract_cube_ptr(nullptr, "dark"), nullptr);
    EXPECT_EQ(debug_lines(sink),
              (std::vector<std::string>{
                  "Unknown format for raw.", "No valid cube found (32bit cube needed) for sprad spectrum.",
                  "Unknown format for white.", "No valid cube found (16bit cube needed) for dark."}));

    // The same element is found once the requested type matches its values, so the refusals above
    // come from the type and not from the element.
    EXPECT_TRUE(mk::extract_container_ptr<hd::GenericData<const unsigned char>>(m.get(), "pan", "eight"));
    const auto* cube = mk::extract_cube_ptr(m.get(), "dark");
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->length(), 4u * 4u * 5u);
}

TEST(KetraneDataAccess, CubeOfEightBitsIsUnknownFormat)
{
    const auto p = kt::synth::small_ketrane_parameters();
    auto m = kt::flat_measurement(p, 0);
    auto eight = hd::GenericData<unsigned char>::create(4, 4, 5, hd::MemoryFactory::FactoryArgs{});
    // The block has the full 4 x 4 x 5 shape of the small camera, so the refusal comes from its
    // 8-bit values and not from its size.
    m->addDataElement(hd::literals::cube_name, {std::make_shared<const hd::ProcDataGen>(
                                                   std::make_shared<const hd::Cube>(eight->freeze(), nullptr, 0, 8))});
    halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(mk::extract_cube_ptr(m.get(), "white"), nullptr);
    EXPECT_EQ(debug_lines(sink), std::vector<std::string>{"Unknown format for white."});
}

TEST(KetraneDataAccess, StringItemsReplaceAndFlagsGo)
{
    const auto p = kt::synth::small_ketrane_parameters();
    auto m = kt::flat_measurement(p, 0);
    const auto items = m->getData().size();
    mk::remove_flags_on_cube_assignment(*m);  // neither flag: nothing changes
    EXPECT_EQ(m->getData().size(), items);

    mk::add_string_data(*m, hd::literals::overillumination_flag_name, "12");
    mk::add_string_data(*m, hd::literals::overillumination_flag_name, "13");
    mk::add_string_data(*m, hd::literals::poor_reference_flag_name, "1");
    // Adding a name twice replaces the element instead of appending to it: one entry is left,
    // holding the later text.
    EXPECT_EQ(m->getData().at(hd::literals::overillumination_flag_name).size(), 1u);
    EXPECT_EQ(kt::text_of(*m, hd::literals::overillumination_flag_name), "13");
    mk::remove_flags_on_cube_assignment(*m);
    EXPECT_FALSE(kt::has(*m, hd::literals::overillumination_flag_name));
    EXPECT_FALSE(kt::has(*m, hd::literals::poor_reference_flag_name));
    EXPECT_EQ(m->getData().size(), items);
}
}  // namespace
