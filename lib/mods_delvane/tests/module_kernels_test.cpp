// The Delvane module's GPU launches: values and info bits against the worked examples, the host dark subtraction
// bit for bit, and every refusal in order. Values need a device (skipped on the host route); refusals come before
// any device access and run on every route.
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/cuda/delvane/module_launchers.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "dark_subtract.hpp"

namespace module_kernels_test {
namespace {
namespace gd = halvex::cuda::delvane;
namespace hd = halvex::data;
using in_ptr = std::shared_ptr<const hd::IGenericData>;
using out_ptr = std::shared_ptr<hd::IGenericData>;

bool gpu_route()
{
    return halvex::common::cudaUse(false);
}

// The setting applies to the whole process and nothing here restores it. Tests that compare both
// states therefore run the default one first.
void set_setting(const char* key, const char* value)
{
    halvex::common::settings_file::instance("").force_property(key, value);
}

/// A host buffer of 2 x 1 pixels and `channels` channels of element type T (8 or 16 bits, float), every element
/// `value`.
template <typename T>
std::shared_ptr<hd::GenericData<T>> filled(double value, std::uint64_t channels = 3, std::uint64_t columns = 2)
{
    // A single row, so element 0 belongs to the first pixel and its first channel. Two columns are
    // the default; the shape tests pass three to get a mismatch.
    auto item = hd::GenericData<T>::create(1, columns, channels, hd::MemoryFactory::FactoryArgs{});
    for (std::uint64_t i = 0; i < item->length(); ++i)
        static_cast<T*>(item->memory()->get_mutable())[i] = static_cast<T>(value);
    return item;
}

// Any bit count other than 8 or 16 gives float. The typed item is returned through the interface
// so that the tables can choose the type at run time.
out_ptr buffer(int bits, double value, std::uint64_t channels = 3)
{
    if (bits == 8)
        return filled<unsigned char>(value, channels);
    if (bits == 16)
        return filled<unsigned short>(value, channels);
    return filled<float>(value, channels);
}

// One channel, as the launchers require of info layers, and frozen, because references are passed
// to them as read-only items.
in_ptr info_of(std::uint16_t word)
{
    return filled<unsigned short>(word, 1)->freeze();
}

/// Element 0 of an item read through the host accessor.
double first(const out_ptr& item)
{
    cv::Mat values;
    // Flattening to one channel makes (0, 0) the first element whatever the channel count.
    // Conversion to double is exact for the 8-bit, 16-bit and float items used here, so results
    // can be compared with EXPECT_EQ.
    item->getMatCopy().reshape(1, 1).convertTo(values, CV_64F);
    return values.at<double>(0, 0);
}

// ---- dark subtraction

struct DarkCase {
    const char* name;
    int cube_bits;
    double cube;
    int dark_bits;
    double dark;
    std::uint16_t dark_info;
    double expected;
    // The bits expected in addition to those the cube's info word had before the call.
    std::uint16_t flags;
};

// The plain TEST cases of the same name further down form a separate suite, because the instances
// of this one are registered with the prefix "Module/".
class DarkSubtractKernel : public ::testing::TestWithParam<DarkCase> {};

TEST_P(DarkSubtractKernel, ValueAndFlags)
{
    if (!gpu_route())
        GTEST_SKIP() << "host route: no device";
    const DarkCase& c = GetParam();
    const out_ptr cube = buffer(c.cube_bits, c.cube);
    const out_ptr info = filled<unsigned short>(0x0100, 1);
    // The factor of 3 must have no effect while the setting is off: 100 less 20 has to give 80,
    // not 40.
    gd::cudaDarkSubtract(cube, info, buffer(c.dark_bits, c.dark)->freeze(), info_of(c.dark_info), 3.0);
    EXPECT_EQ(first(cube), c.expected);
    EXPECT_EQ(first(info), 0x0100 | c.flags) << "the cube's own bits stay";
}

// An 8-bit count stands for 16 counts of a 16-bit item. A dark of 320 therefore takes 20 from an
// 8-bit cube, and an 8-bit dark of 100 takes 1600 from 2000. Results below zero become 0, and bit
// 0x0008 is set once the shortfall exceeds 5: 1005 passes, 1006 does not. Dark info 0x0041 arrives
// as 0x0048: the saturation bit moves to 0x0008 and 0x0040 is carried over.
INSTANTIATE_TEST_SUITE_P(
    Module, DarkSubtractKernel,
    ::testing::Values(DarkCase{"eight_bit_100_less_20", 8, 100, 8, 20, 0, 80, 0},
                      DarkCase{"eight_bit_100_less_16_bit_320", 8, 100, 16, 320, 0, 80, 0},
                      DarkCase{"short_by_the_tolerance_flags_nothing", 16, 1000, 16, 1005, 0, 0, 0},
                      DarkCase{"short_beyond_the_tolerance_sets_bit_3", 16, 1000, 16, 1006, 0, 0, 0x0008},
                      DarkCase{"saturated_dark_gives_bit_3_not_bit_0", 16, 1000, 16, 10, 0x0041, 990, 0x0048},
                      // A 32-bit difference: nothing wraps.
                      DarkCase{"forty_thousand_less_0", 16, 40000, 16, 0, 0, 40000, 0},
                      DarkCase{"eight_bit_dark_against_16_bit_cube", 16, 2000, 8, 100, 0, 400, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The factor scales the dark only with correct_ref_integration_time (each test is a process of its own).
TEST(DarkSubtractKernel, FactorOnlyWithTheSetting)
{
    if (!gpu_route())
        GTEST_SKIP() << "host route: no device";
    const out_ptr plain = buffer(16, 2000);
    gd::cudaDarkSubtract(plain, filled<unsigned short>(0, 1), buffer(16, 500)->freeze(), info_of(0), 2.0);
    EXPECT_EQ(first(plain), 1500);
    // From here on the factor counts: 2000 less 2 times 500 leaves 1000, where the first run left
    // 1500. That first run has to come before this line.
    set_setting("correct_ref_integration_time", "true");
    const out_ptr corrected = buffer(16, 2000);
    gd::cudaDarkSubtract(corrected, filled<unsigned short>(0, 1), buffer(16, 500)->freeze(), info_of(0), 2.0);
    EXPECT_EQ(first(corrected), 1000);
}

// The kernel against the host routine on random cubes of every type pair, with and without the correction.
TEST(DarkSubtractKernel, AgreesWithTheHostRoutine)
{
    if (!gpu_route())
        GTEST_SKIP() << "host route: no device";
    std::mt19937 random(17);
    for (const int cube_bits : {8, 16})
        for (const int dark_bits : {8, 16})
            for (const bool correct : {false, true}) {
                SCOPED_TRACE(std::to_string(cube_bits) + " bit cube, " + std::to_string(dark_bits) + " bit dark" +
                             (correct ? ", corrected" : ""));
                const int depth = [](int bits) { return bits == 8 ? CV_8UC3 : CV_16UC3; }(cube_bits);
                cv::Mat values(4, 6, depth);
                // The upper bound is exclusive. 4096 is 16 times 256, so cubes and darks of
                // different depths cover the same range after scaling, and both positive and
                // negative differences occur.
                cv::randu(values, 0, cube_bits == 8 ? 256 : 4096);
                cv::Mat dark_values(4, 6, dark_bits == 8 ? CV_8UC3 : CV_16UC3);
                cv::randu(dark_values, 0, dark_bits == 8 ? 256 : 4096);
                cv::Mat dark_info(4, 6, CV_16UC1);
                // Words from 0 to 3, that is, all combinations of the two lowest bits, which
                // exercises the way dark bits are moved into the cube's info.
                cv::randu(dark_info, 0, 4);
                // Each route gets a cube and an info layer of its own, since both write their
                // results into the items they are given.
                const auto gpu_cube = hd::genericdata_from_mat(values, false);
                const auto host_cube = hd::genericdata_from_mat(values, false);
                const auto gpu_info = hd::GenericData<unsigned short>::create(4, 6, 1,
                                                                              hd::MemoryFactory::FactoryArgs{});
                gpu_info->_getMatHeader().setTo(cv::Scalar(0x0200));
                const auto host_info = hd::GenericData<unsigned short>::create(4, 6, 1,
                                                                               hd::MemoryFactory::FactoryArgs{});
                host_info->_getMatHeader().setTo(cv::Scalar(0x0200));
                const in_ptr dark = hd::genericdata_from_mat(dark_values, false)->freeze();
                // The launcher reads the setting itself, whereas the host routine takes the same
                // choice as an argument. They have to be kept in step for the comparison to mean
                // anything.
                set_setting("correct_ref_integration_time", correct ? "true" : "false");
                // The factor is not a whole number, so scaled darks need rounding, and any
                // difference in how the two routes round would show.
                gd::cudaDarkSubtract(gpu_cube, gpu_info, dark, hd::genericdata_from_mat(dark_info, false)->freeze(),
                                     1.37);
                // The last argument is the tolerance. It must equal the one the kernel applies,
                // which the table above shows to be 5.
                halvex::mods::delvane::detail::dark_subtract_host(
                    *host_cube, *host_info, *hd::genericdata_from_mat(dark_values, false)->freeze(), dark_info, 1.37,
                    correct, 5);
                // The infinity norm is the largest difference of any element, so zero means that
                // the two results are identical throughout.
                EXPECT_EQ(cv::norm(gpu_cube->getMatCopy(), host_cube->getMatCopy(), cv::NORM_INF), 0);
                EXPECT_EQ(cv::norm(gpu_info->getMatCopy(), host_info->getMatCopy(), cv::NORM_INF), 0);
            }
}

// ---- reflectance

struct ReflectanceCase {
    const char* name;
    double cube;
    // Applies to the white and to its dark alike; the cube and its own dark are 16 bits wide in
    // this table.
    int white_bits;
    double white;
    double white_dark;
    double expected;
    std::uint16_t flags;
};

class ReflectanceKernel : public ::testing::TestWithParam<ReflectanceCase> {};

TEST_P(ReflectanceKernel, ValueAndFlags)
{
    if (!gpu_route())
        GTEST_SKIP() << "host route: no device";
    const ReflectanceCase& c = GetParam();
    const out_ptr cube = buffer(16, c.cube);
    const out_ptr info = filled<unsigned short>(0, 1);
    // The white's factor is 2, yet a cube equal to its white has to give 10000 and not 5000,
    // because the setting is off.
    gd::cudaReflectance(cube, info, buffer(16, 0)->freeze(), info_of(0), buffer(c.white_bits, c.white)->freeze(),
                        info_of(0), buffer(c.white_bits, c.white_dark)->freeze(), info_of(0), 1.0, 2.0, 1.0);
    EXPECT_EQ(first(cube), c.expected);
    EXPECT_EQ(first(info), c.flags);
}

// The result is 10000 times the cube over the white less its dark. 6554 over 1000 would be 65540,
// so it is held at 65535 and flagged 0x0020. A white no greater than its dark gives 0 instead of a
// division, with 0x0010 set only when it falls short by more than 5. An 8-bit white of 250 counts
// as 4000, so 2000 gives 5000.
INSTANTIATE_TEST_SUITE_P(
    Module, ReflectanceKernel,
    ::testing::Values(ReflectanceCase{"equal_to_white", 1234, 16, 1234, 0, 10000, 0},
                      ReflectanceCase{"twice_the_white", 2468, 16, 1234, 0, 20000, 0},
                      ReflectanceCase{"above_6_5535_times_the_white", 6554, 16, 1000, 0, 65535, 0x0020},
                      ReflectanceCase{"white_equal_to_its_dark", 500, 16, 100, 100, 0, 0},
                      ReflectanceCase{"white_below_its_dark_by_the_tolerance", 500, 16, 100, 105, 0, 0},
                      ReflectanceCase{"white_below_its_dark_beyond_the_tolerance", 500, 16, 100, 106, 0, 0x0010},
                      ReflectanceCase{"eight_bit_white_250_counts_4000", 2000, 8, 250, 0, 5000, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Bit 0 of each reference moves to a place of its own: 0x0008 for the dark, 0x0004 for the white
// and 0x0010 for the white's dark. The higher bits pass through unchanged, and the cube's own bit
// 0 stays, so the word ends as 0x071D.
TEST(ReflectanceKernel, ReferenceBitsMoveToTheirOwn)
{
    if (!gpu_route())
        GTEST_SKIP() << "host route: no device";
    const out_ptr cube = buffer(16, 100);
    const out_ptr info = filled<unsigned short>(0x0001, 1);
    gd::cudaReflectance(cube, info, buffer(16, 0)->freeze(), info_of(0x0101), buffer(16, 100)->freeze(),
                        info_of(0x0201), buffer(8, 0)->freeze(), info_of(0x0401), 1.0, 1.0, 1.0);
    EXPECT_EQ(first(info), 0x0001 | 0x0108 | 0x0204 | 0x0410);
}

TEST(ReflectanceKernel, FactorsOnlyWithTheSetting)
{
    if (!gpu_route())
        GTEST_SKIP() << "host route: no device";
    // Builds new buffers on each call because the cube is overwritten by its result. Without
    // factors this is 2000 over 4000, hence 5000; with the white's factor of 2 it is 2000 over
    // 8000, hence 2500.
    const auto run = [] {
        const out_ptr cube = buffer(16, 2100);
        gd::cudaReflectance(cube, filled<unsigned short>(0, 1), buffer(16, 100)->freeze(), info_of(0),
                            buffer(16, 4100)->freeze(), info_of(0), buffer(16, 100)->freeze(), info_of(0), 1.0, 2.0,
                            1.0);
        return first(cube);
    };
    EXPECT_EQ(run(), 5000);
    set_setting("correct_ref_integration_time", "true");
    EXPECT_EQ(run(), 2500) << "the white factor multiplies the denominator";
}

// ---- spectral-radiance preparation

TEST(SpradKernel, WorkedExamples)
{
    if (!gpu_route())
        GTEST_SKIP() << "host route: no device";
    const auto run = [](double raw, double dark, double white, double white_dark, std::uint16_t dark_info,
                        std::uint16_t& flags) {
        // The outputs start with a value and a bit that no expected result contains, so anything
        // not overwritten would show up.
        const out_ptr processed = filled<float>(-1, 1);
        const out_ptr info = filled<unsigned short>(0x4000, 1);
        // Both white references carry info word 1. Since the first example expects flags of 0,
        // their bits must not reach the output; the dark's info word does.
        gd::cudaPrepareSprad(processed, info, buffer(8, raw, 1)->freeze(), buffer(8, dark, 1)->freeze(),
                             info_of(dark_info), buffer(8, white, 1)->freeze(), info_of(1),
                             buffer(8, white_dark, 1)->freeze(), info_of(1), 1.0, 1.0);
        flags = static_cast<std::uint16_t>(first(info));
        return first(processed);
    };
    std::uint16_t flags = 0;
    // The 8-bit values are scaled by 16 first: 10 becomes 160, and 3 less 1 becomes 32.
    EXPECT_EQ(run(10, 0, 3, 1, 0, flags), 5.0);  // 160 / 32
    EXPECT_EQ(flags, 0) << "the previous content is not kept; the references' info words are not read";
    EXPECT_EQ(run(10, 0, 3, 3, 0, flags), 0.0) << "equal white and white-dark";
    // A dark one count above the raw value is 16 counts after scaling, which is beyond the
    // tolerance of 5. The result is held at 0, and both causes lead to the same bit.
    EXPECT_EQ(run(10, 11, 3, 1, 0x0001, flags), 0.0);
    EXPECT_EQ(flags, 0x0008) << "below the dark beyond the tolerance, and the dark's saturation";
}

// ---- refusals, in argument order: spoiling argument k (or giving it a float element) gives message k

struct RefusalCase {
    const char* name;
    std::function<void(std::vector<out_ptr>&)> spoil;
    const char* message;
};

/// The arguments of each launcher, all valid: outputs first, then the inputs.
std::vector<out_ptr> dark_arguments()
{
    // The 16-bit cube with an 8-bit dark is a valid pair, so the refusal tests start from
    // arguments that differ in depth on purpose.
    return {buffer(16, 1), filled<unsigned short>(0, 1), buffer(8, 1), filled<unsigned short>(0, 1)};
}

void call_dark(const std::vector<out_ptr>& a)
{
    gd::cudaDarkSubtract(a[0], a[1], a[2], a[3], 1.0);
}

std::vector<out_ptr> reflectance_arguments()
{
    return {buffer(16, 1), filled<unsigned short>(0, 1), buffer(8, 1), filled<unsigned short>(0, 1),
            buffer(16, 1), filled<unsigned short>(0, 1), buffer(8, 1), filled<unsigned short>(0, 1)};
}

void call_reflectance(const std::vector<out_ptr>& a)
{
    gd::cudaReflectance(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], 1.0, 1.0, 1.0);
}

// Raw and dark may differ in depth, 8 and 16 bits here, but the white at index 5 and its dark at
// index 7 must have the same format. All items have one channel, and the output at index 0 is
// float.
std::vector<out_ptr> sprad_arguments()
{
    return {filled<float>(0, 1),
            filled<unsigned short>(0, 1),
            buffer(8, 1, 1),
            buffer(16, 1, 1),
            filled<unsigned short>(0, 1),
            buffer(8, 1, 1),
            filled<unsigned short>(0, 1),
            buffer(8, 1, 1),
            filled<unsigned short>(0, 1)};
}

void call_sprad(const std::vector<out_ptr>& a)
{
    gd::cudaPrepareSprad(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], 1.0, 1.0);
}

struct LauncherMessages {
    const char* name;
    // A function rather than a stored list, so each attempt starts from new, valid arguments and
    // spoiling one set can't affect the next.
    std::vector<out_ptr> (*arguments)();
    void (*call)(const std::vector<out_ptr>&);
    // Its length also sets how many arguments are tried, so a message left out at the end would
    // leave that argument untested.
    std::vector<const char*> messages;  ///< one per argument, in order
};

class ModuleLauncherRefuses : public ::testing::TestWithParam<LauncherMessages> {};

TEST_P(ModuleLauncherRefuses, EachArgumentInOrder)
{
    const LauncherMessages& l = GetParam();
    for (std::size_t k = 0; k < l.messages.size(); ++k) {
        SCOPED_TRACE("argument " + std::to_string(k));
        // Tries a null pointer and then an item of doubles, an element type that none of these
        // arguments accepts. With arguments before k valid and those from k on spoiled, message k
        // shows that the checks go through the arguments in order.
        for (const bool missing : {true, false}) {
            auto arguments = l.arguments();
            // Every later argument spoiled too: the first wrong one is named.
            for (std::size_t j = k; j < arguments.size(); ++j)
                arguments[j] = missing ? nullptr
                                       : hd::GenericData<double>::create(1, 2, 1, hd::MemoryFactory::FactoryArgs{});
            halvex::test::expect_refusal<halvex::common::exception_invalid_argument>([&] { l.call(arguments); },
                                                                                     l.messages[k]);
        }
    }
}

// The order of the messages is the order of the launcher's parameters. The test finds them by
// position, so moving a parameter means moving its message too.
INSTANTIATE_TEST_SUITE_P(
    Module, ModuleLauncherRefuses,
    ::testing::Values(
        LauncherMessages{"dark_subtract",
                         &dark_arguments,
                         &call_dark,
                         {"invalid cube pixelformat (cudaDarkSubtract)", "invalid info pixelformat (cudaDarkSubtract)",
                          "invalid dark cube pixelformat (cudaDarkSubtract)",
                          "invalid dark info pixelformat (cudaDarkSubtract)"}},
        LauncherMessages{
            "reflectance",
            &reflectance_arguments,
            &call_reflectance,
            {"invalid cube pixelformat (cudaReflectance)", "invalid info pixelformat (cudaReflectance)",
             "invalid dark cube pixelformat (cudaReflectance)", "invalid dark info pixelformat (cudaReflectance)",
             "invalid white cube pixelformat (cudaReflectance)", "invalid white info pixelformat (cudaReflectance)",
             "invalid white_dark cube pixelformat (cudaReflectance)",
             "invalid white_dark info pixelformat (cudaReflectance)"}},
        LauncherMessages{
            "sprad",
            &sprad_arguments,
            &call_sprad,
            {"invalid processed raw pixelformat (cudaPrepareSprad)",
             "invalid processed info pixelformat (cudaPrepareSprad)", "invalid raw pixelformat (cudaPrepareSprad)",
             "invalid dark raw pixelformat (cudaPrepareSprad)", "invalid dark info pixelformat (cudaPrepareSprad)",
             "invalid sprad white raw pixelformat (cudaPrepareSprad)",
             "invalid sprad white info pixelformat (cudaPrepareSprad)",
             "invalid sprad dark raw pixelformat (cudaPrepareSprad)",
             "invalid sprad dark info pixelformat (cudaPrepareSprad)"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Here each item has an accepted element type, and just one property doesn't fit the others, so
// these checks are reached after the type checks have passed.
TEST(ModuleLauncherRefuses, ShapesAfterTypes)
{
    const auto expect = [](const char* message, const std::function<void()>& call) {
        halvex::test::expect_refusal<halvex::common::exception_invalid_argument>(call, message);
    };
    auto a = sprad_arguments();
    // The white is 8 bits wide and its dark now 16. Each is accepted alone, but not together.
    a[7] = buffer(16, 1, 1);
    expect("sprad refrences pixelformats not equal (cudaPrepareSprad)", [&] { call_sprad(a); });
    a = dark_arguments();
    // Four channels against the cube's three.
    a[2] = buffer(8, 1, 4);
    expect("reference dims differ (cudaDarkSubtract)", [&] { call_dark(a); });
    a = reflectance_arguments();
    // An info layer with two channels. The message speaks of dimensions, not of the pixel format,
    // because 16-bit elements are still the right type.
    a[5] = filled<unsigned short>(0, 2);
    expect("info dims differ (cudaReflectance)", [&] { call_reflectance(a); });
    a = reflectance_arguments();
    // Three columns where the cube has two. The cube's own info layer gets the same message as a
    // reference's.
    a[1] = filled<unsigned short>(0, 1, 3);
    expect("info dims differ (cudaReflectance)", [&] { call_reflectance(a); });
    a = sprad_arguments();
    // In this launcher a dark info layer of the wrong width is reported as a reference mismatch,
    // unlike in the reflectance launcher.
    a[4] = filled<unsigned short>(0, 1, 3);
    expect("reference dims differ (cudaPrepareSprad)", [&] { call_sprad(a); });
}
}  // namespace
}  // namespace module_kernels_test
