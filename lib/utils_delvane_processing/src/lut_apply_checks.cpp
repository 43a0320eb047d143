/*
 * Guards the application of a look-up table to a raw frame and allocates its outputs.
 * check_before_allocation refuses what would break the allocation and picks the element type;
 * make_cube and make_info_layer then build outputs shaped by the table. check_apply_inputs later
 * tests the complete set of buffers and returns them with their element types resolved. Every
 * refusal is an exception_invalid_argument with a translated message.
 */
#include "lut_apply_checks.hpp"

#include <opencv2/core/mat.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/delvane_common/lut_table.hpp>

namespace halvex::delvane_processing::detail {
namespace {
namespace hd = ::halvex::data;
namespace dc = delvane_common;

// Being noreturn, it lets the code after a failed test rely on the tested condition, such as a
// pointer not being null.
[[noreturn]] void refuse(const char* message)
{
    throw common::exception_invalid_argument(translate(message), 1);
}

// False for a null item, since dynamic_cast of null is null; callers use this to refuse missing
// and wrongly typed buffers in one test. GenericData<T> and GenericData<const T> are distinct
// types, so constness must match.
template <typename T>
bool is(const hd::IGenericData* item)
{
    return dynamic_cast<const hd::GenericData<T>*>(item) != nullptr;
}

// Channels are left out on purpose: raw info and raw frame, or info layer and cube, may differ in
// them.
bool same_plane(const hd::IGenericData& a, const hd::IGenericData& b)
{
    return a.getColumns() == b.getColumns() && a.getRows() == b.getRows();
}

std::optional<Element> raw_element(const hd::IGenericData* raw)
{
    if (is<const unsigned char>(raw))
        return Element::u8;
    if (is<const unsigned short>(raw))
        return Element::u16;
    if (is<const float>(raw))
        return Element::f32;
    return std::nullopt;
}

// Tests for non-const elements, unlike raw_element, because the cube is written to.
std::optional<Element> cube_element(const hd::IGenericData* cube)
{
    if (is<unsigned char>(cube))
        return Element::u8;
    if (is<unsigned short>(cube))
        return Element::u16;
    if (is<float>(cube))
        return Element::f32;
    return std::nullopt;
}

// Null stays null, so optional buffers can go through the same call.
std::shared_ptr<const hd::IGenericData> frozen(const std::shared_ptr<const hd::IGenericData>& item)
{
    return item ? std::shared_ptr<const hd::IGenericData>(item->freeze()) : nullptr;
}
}  // namespace

Element check_before_allocation(const hd::IGenericData* raw, const hd::IGenericData* raw_info,
                                const hd::IGenericData* lut, const dc::offsets& offsets, dc::ProcessingDataType type,
                                std::optional<unsigned long> channel)
{
    Element element = Element::u16;
    switch (type) {
    case dc::ProcessingDataType::AsRaw: element = is<const unsigned char>(raw) ? Element::u8 : Element::u16; break;
    case dc::ProcessingDataType::UInt8: element = Element::u8; break;
    case dc::ProcessingDataType::UInt16: element = Element::u16; break;
    case dc::ProcessingDataType::Float: element = Element::f32; break;
    default: refuse("invalid cube pixelformat (processPrepared)");
    }
    // Reached with a null raw even for AsRaw, because the type test above accepts null.
    if (raw == nullptr)
        refuse("invalid raw pixelformat (cudaCubalizePrepared)");
    if (lut == nullptr)
        refuse("invalid lut pixelformat (cudaCubalizePrepared)");
    if (channel && *channel >= lut->getChannels())
        refuse("selected channel beyond the lut channels (processPrepared)");
    if (raw_info != nullptr && !same_plane(*raw_info, *raw))
        refuse("raw info dims differ from the raw frame (processPrepared)");
    // make_info_layer takes over the image in its own size, so a differing image would give a
    // layer that does not fit the cube.
    if (const auto& image = offsets.get_info();
        image && (static_cast<std::uint64_t>(image->cols) != lut->getColumns() ||
                  static_cast<std::uint64_t>(image->rows) != lut->getRows()))
        refuse("info image size differs from the cube (processPrepared)");
    return element;
}

std::shared_ptr<hd::IGenericData> make_cube(Element element, const hd::IGenericData& lut, bool one_channel,
                                            hd::MemoryFactory::FactoryArgs args)
{
    // Columns come first, then rows. A table of 400 columns, 300 rows and 50 channels gives {400,
    // 300, 50}, or {400, 300, 1} for a single channel.
    const std::uint64_t dims[3] = {lut.getColumns(), lut.getRows(), one_channel ? 1 : lut.getChannels()};
    switch (element) {
    case Element::u8: return hd::GenericData<unsigned char>::create(dims, args, false, hd::RowColumnChannel);
    case Element::u16: return hd::GenericData<unsigned short>::create(dims, args, false, hd::RowColumnChannel);
    case Element::f32: return hd::GenericData<float>::create(dims, args, false, hd::RowColumnChannel);
    }
    return {};
}

std::shared_ptr<hd::IGenericData> make_info_layer(const dc::offsets& offsets, const hd::IGenericData& lut,
                                                  hd::MemoryFactory::FactoryArgs args)
{
    // Without an info image the layer starts at zero, meaning no flags set. Copying a cv::Mat
    // shares its pixels.
    cv::Mat image = offsets.get_info()
                        ? *offsets.get_info()
                        : cv::Mat::zeros(static_cast<int>(lut.getRows()), static_cast<int>(lut.getColumns()), CV_16UC1);
    // The next call reads one unbroken block of total() * elemSize() bytes, 240000 for a 300 x 400
    // single-channel 16-bit image. An image with gaps between its rows has to be packed first;
    // clone does that without touching the offsets' image.
    if (!image.isContinuous())
        image = image.clone();
    auto memory = hd::MemoryFactory::create_from(image.data, image.total() * image.elemSize(), args);
    return hd::GenericData<unsigned short>::create(
        static_cast<std::uint64_t>(image.rows), static_cast<std::uint64_t>(image.cols),
        static_cast<std::uint64_t>(image.channels()), std::move(memory), false, hd::RowColumnChannel);
}

ApplyInputs check_apply_inputs(std::shared_ptr<hd::IGenericData> cube, std::shared_ptr<hd::IGenericData> info,
                               std::shared_ptr<const hd::IGenericData> raw, std::shared_ptr<const hd::IGenericData> lut,
                               std::shared_ptr<const hd::IGenericData> raw_info,
                               std::shared_ptr<const hd::IGenericData> factors, std::optional<unsigned long> channel)
{
    if (!raw)
        refuse("invalid raw pixelformat (cudaCubalizePrepared)");
    if (!lut)
        refuse("invalid lut pixelformat (cudaCubalizePrepared)");
    // Inputs are frozen before the type tests, which look for const element types. cube and info
    // stay mutable, as they receive the results.
    ApplyInputs in;
    in.raw = frozen(raw);
    in.lut = frozen(lut);
    in.raw_info = frozen(raw_info);
    in.factors = frozen(factors);

    const auto cube_type = cube_element(cube.get());
    if (!cube_type)
        refuse("invalid cube pixelformat (cudaCubalizePrepared)");
    in.cube_element = *cube_type;
    // Also catches a null info, as cube_element does for a null cube, so the shape checks can
    // dereference both.
    if (!is<unsigned short>(info.get()))
        refuse("invalid info pixelformat (cudaCubalizePrepared)");
    const auto raw_type = raw_element(in.raw.get());
    if (!raw_type)
        refuse("invalid raw pixelformat (cudaCubalizePrepared)");
    in.raw_element = *raw_type;
    if (!is<const dc::lut_data_t>(in.lut.get()))
        refuse("invalid lut pixelformat (cudaCubalizePrepared)");
    if (raw_info && !is<const unsigned short>(in.raw_info.get()))
        refuse("invalid raw info pixelformat (cudaCubalizePrepared)");
    if (factors && !is<const float>(in.factors.get()))
        refuse("invalid sprad factors pixelformat (cudaCubalizePrepared)");
    // Together with the next test this makes raw info and factors come as a pair or not at all,
    // which the kernels also require.
    if (factors && !raw_info)
        refuse("sprad factors are given but raw info isn't (cudaCubalizePrepared)");
    if (raw_info && !factors)
        refuse("raw info is given but sprad factors aren't (cudaCubalizePrepared)");
    // Each table channel needs its own factors, even if only one channel is selected.
    if (factors && in.factors->getChannels() != in.lut->getChannels())
        refuse("number of sprad factors differs from number of wavelengths (cudaCubalizePrepared)");

    // Shapes: every element a row job reads or writes must lie inside its buffer.
    if (channel && *channel >= in.lut->getChannels())
        refuse("selected channel beyond the lut channels (cudaCubalizePrepared)");
    // A selected channel needs a cube of depth 1, otherwise the depth equals the table's: with 50
    // table channels, 1 or 50.
    if (!same_plane(*cube, *in.lut) || cube->getChannels() != (channel ? 1 : in.lut->getChannels()))
        refuse("cube dims differ from the lut (cudaCubalizePrepared)");
    if (!same_plane(*info, *cube) || info->getChannels() < 1)
        refuse("info dims differ from the cube (cudaCubalizePrepared)");
    // A table with entries needs at least one raw pixel to sample; an empty table reads nothing,
    // so an empty frame is then accepted.
    if (in.lut->length() > 0 && (in.raw->getColumns() == 0 || in.raw->getRows() == 0))
        refuse("raw frame is empty (cudaCubalizePrepared)");
    if (raw_info && !same_plane(*in.raw_info, *in.raw))
        refuse("raw info dims differ from the raw frame (cudaCubalizePrepared)");
    // Moved only now, because the checks above still read both through the parameters.
    in.cube = std::move(cube);
    in.info = std::move(info);
    return in;
}
}  // namespace halvex::delvane_processing::detail
