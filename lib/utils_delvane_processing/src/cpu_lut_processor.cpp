/*
 * Applies a look-up table to a raw frame on the host and fills a cube and an info layer, one row
 * per pool task. The public methods check their inputs, some of them allocate the outputs first,
 * and they end in apply_rows, which gathers pointers and strides into one RowJob. From that job
 * and the element types it picks a single row function, working either from the table's compact
 * form or from its records, and runs it over the row numbers. The pick depends on whether the
 * buffers are packed, whether raw info is given and whether AVX2 is available.
 */
#include <halvex/delvane_processing/cpu_lut_processor.hpp>

#include <cstdint>
#include <numeric>
#include <type_traits>
#include <vector>

#include <halvex/common/processing_pool.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/delvane_common/lut_table.hpp>

#include "cpu_lut_compact.hpp"
#include "cpu_lut_rows.hpp"
#include "cpu_lut_rows_avx2.hpp"
#include "lut_apply_checks.hpp"

namespace halvex::delvane_processing {
namespace {
namespace hd = ::halvex::data;
namespace dc = delvane_common;
using detail::Element;

detail::strides strides_of(const hd::IGenericData& item)
{
    return detail::layout_strides(item.getMemoryLayout(), item.getColumns(), item.getRows(), item.getChannels());
}

// The cast is to a reference, so an item of another element type throws std::bad_cast instead of
// giving a null pointer.
template <typename T>
void* writable(const hd::IGenericData& item)
{
    return dynamic_cast<const hd::GenericData<T>&>(item).memory()->get_mutable();
}

void* writable_cube(const hd::IGenericData& cube, Element element)
{
    switch (element) {
    case Element::u8: return writable<unsigned char>(cube);
    case Element::u16: return writable<unsigned short>(cube);
    case Element::f32: return writable<float>(cube);
    }
    // Reached only by a value outside the three cases.
    return nullptr;
}

using detail::row_function;

// Picks among three bodies: the strided one for arbitrary layouts or a selected channel, the AVX2
// one, and the plain packed one. It reads the strides, sizes and raw_info of the job, so these
// must be set before the call.
template <typename Raw, typename Cube>
row_function row_of(const detail::RowJob& job)
{
    // cube_row tests for raw info and factors at run time, so it has no variant for them.
    if (!detail::packed(job))
        return &detail::cube_row<Raw, Cube>;
    // Raw info and factors come together (checked before).
    const bool with_info = job.raw_info != nullptr;
    // Decided at compile time, so avx2_row is not instantiated here for 8-bit frames; they take
    // the plain packed body.
    if constexpr (!std::is_same_v<Raw, unsigned char>) {
        if (detail::avx2_available() && job.raw_columns >= 2)
            return with_info ? detail::avx2_row<Raw, Cube, true>() : detail::avx2_row<Raw, Cube, false>();
    }
    return with_info ? &detail::cube_row_packed<Raw, Cube, true> : &detail::cube_row_packed<Raw, Cube, false>;
}

template <typename Raw>
row_function row_for_cube(Element cube, const detail::RowJob& job)
{
    switch (cube) {
    case Element::u8: return row_of<Raw, unsigned char>(job);
    case Element::u16: return row_of<Raw, unsigned short>(job);
    case Element::f32: return row_of<Raw, float>(job);
    }
    return nullptr;
}

// Turns the run-time element types into template arguments one at a time: raw u16 with cube f32
// goes through row_for_cube<unsigned short> to row_of<unsigned short, float>, which settles the
// rest from the job.
row_function row_for(Element raw, Element cube, const detail::RowJob& job)
{
    switch (raw) {
    case Element::u8: return row_for_cube<unsigned char>(cube, job);
    case Element::u16: return row_for_cube<unsigned short>(cube, job);
    case Element::f32: return row_for_cube<float>(cube, job);
    }
    return nullptr;
}

using detail::compact_row_function;

// Has no strided fallback as row_of has, so the job must already be known to be packed. Here 8-bit
// frames may take the AVX2 body too.
template <typename Raw, typename Cube>
compact_row_function compact_of(const detail::RowJob& job)
{
    const bool with_info = job.raw_info != nullptr;
    // Eight positions are sampled at once from frames of two columns at least; 8-bit frames one by one.
    if (detail::avx2_available() && (std::is_same_v<Raw, unsigned char> || job.raw_columns >= 2))
        return with_info ? detail::avx2_compact_row<Raw, Cube, true>() : detail::avx2_compact_row<Raw, Cube, false>();
    return with_info ? &detail::compact_row<Raw, Cube, true> : &detail::compact_row<Raw, Cube, false>;
}

template <typename Raw>
compact_row_function compact_for_cube(Element cube, const detail::RowJob& job)
{
    switch (cube) {
    case Element::u8: return compact_of<Raw, unsigned char>(job);
    case Element::u16: return compact_of<Raw, unsigned short>(job);
    case Element::f32: return compact_of<Raw, float>(job);
    }
    return nullptr;
}

// Same steps as row_for, for bodies that also take the form.
compact_row_function compact_for(Element raw, Element cube, const detail::RowJob& job)
{
    switch (raw) {
    case Element::u8: return compact_for_cube<unsigned char>(cube, job);
    case Element::u16: return compact_for_cube<unsigned short>(cube, job);
    case Element::f32: return compact_for_cube<float>(cube, job);
    }
    return nullptr;
}

/// Computes the cube rows of checked inputs, through `form` when it is the form of their table and the job is
/// packed.
void apply_rows(const detail::ApplyInputs& in, std::optional<unsigned long> channel,
                const CpuLutProcessor::HostForm* form)
{
    detail::RowJob job;
    // Strides first: a layout outside the six is refused before any pointer is taken.
    job.lut_strides = strides_of(*in.lut);
    job.raw_strides = strides_of(*in.raw);
    job.cube_strides = strides_of(*in.cube);
    job.info_strides = strides_of(*in.info);
    if (in.raw_info)
        job.raw_info_strides = strides_of(*in.raw_info);
    // Factors are read by channel alone, so only their channel stride is kept.
    if (in.factors)
        job.factor_stride = strides_of(*in.factors).c;

    job.columns = in.lut->getColumns();
    // With channel 3 the job has k_first 3 and k_count 1: cube_row reads record 3 of each pixel
    // and writes cube channel 0. Without a channel it starts at 0 and covers the whole table.
    job.k_first = channel ? *channel : 0;
    job.k_count = channel ? 1 : in.lut->getChannels();
    job.selected = channel.has_value();
    job.raw_columns = static_cast<std::int64_t>(in.raw->getColumns());
    job.raw_rows = static_cast<std::int64_t>(in.raw->getRows());
    // Host pointers once per application; memory with a device copy brings the host copy up to date here.
    job.lut = static_cast<const dc::lut_data_t*>(in.lut->get_const_anonymous());
    job.raw = in.raw->get_const_anonymous();
    if (in.raw_info)
        job.raw_info = static_cast<const std::uint16_t*>(in.raw_info->get_const_anonymous());
    if (in.factors)
        job.factors = static_cast<const float*>(in.factors->get_const_anonymous());
    job.cube = writable_cube(*in.cube, in.cube_element);
    job.info = static_cast<std::uint16_t*>(writable<unsigned short>(*in.info));

    // The pool helper runs over a list of items, so the row numbers are written out as 0, 1, 2 and
    // so on.
    std::vector<std::uint64_t> rows(in.lut->getRows());
    std::iota(rows.begin(), rows.end(), std::uint64_t{0});
    // Only the sizes are compared, not the contents, so the caller must pass the form prepared
    // from this very table. A selected channel makes packed false and so leaves the form unused.
    const bool compact = form != nullptr && detail::packed(job) && form->columns == job.columns &&
                         form->rows == in.lut->getRows() && form->channels == job.k_count;
    if (compact) {
        // job.factors will point into this vector, so it has to outlive the run over the rows.
        std::vector<float> factors;  // packed, one per channel
        if (job.factors != nullptr) {
            factors.resize(job.k_count);
            // With a stride of 4, channel 2 takes its factor from element 8.
            for (std::uint64_t k = 0; k < job.k_count; ++k)
                factors[k] = job.factors[k * job.factor_stride];
            // Replaced only after the loop, which still reads through the old pointer and stride.
            job.factors = factors.data();
            job.factor_stride = 1;
        }
        const compact_row_function row = compact_for(in.raw_element, in.cube_element, job);
        // Each row writes its own cube and info elements, so the tasks share the job and the form
        // without a lock.
        common::runOnThreadPool(
            rows, [&](std::uint64_t y) { row(job, *form, y); }, delvane_common::getProcessingThreadPool(), true);
        return;
    }
    // Also the way for a form that does not match the job; the job still has its original factors
    // and stride here.
    const row_function row = row_for(in.raw_element, in.cube_element, job);
    common::runOnThreadPool(
        rows, [&](std::uint64_t y) { row(job, y); }, delvane_common::getProcessingThreadPool(), true);
}
}  // namespace

// Without raw info and factors the voxel values get no per-channel scaling, and the flags come
// from the saturation test alone.
dc::cubalize_return_t CpuLutProcessor::process(std::shared_ptr<const hd::IGenericData> raw,
                                               std::shared_ptr<const hd::IGenericData> lut, const dc::offsets& offsets,
                                               dc::ProcessingDataType type, std::optional<unsigned long> channel) const
{
    return processPrepared(std::move(raw), nullptr, nullptr, std::move(lut), offsets, type, channel);
}

// The null form keeps this overload on the table's records.
dc::cubalize_return_t CpuLutProcessor::processPrepared(std::shared_ptr<const hd::IGenericData> raw,
                                                       std::shared_ptr<const hd::IGenericData> raw_info,
                                                       std::shared_ptr<const hd::IGenericData> factors,
                                                       std::shared_ptr<const hd::IGenericData> lut,
                                                       const dc::offsets& offsets, dc::ProcessingDataType type,
                                                       std::optional<unsigned long> channel) const
{
    return processPrepared(std::move(raw), std::move(raw_info), std::move(factors), std::move(lut), nullptr, offsets,
                           type, channel);
}

// The form may be null. It is held by reference and read through a plain pointer, so the caller's
// shared_ptr must keep it alive until the call returns.
dc::cubalize_return_t CpuLutProcessor::processPrepared(std::shared_ptr<const hd::IGenericData> raw,
                                                       std::shared_ptr<const hd::IGenericData> raw_info,
                                                       std::shared_ptr<const hd::IGenericData> factors,
                                                       std::shared_ptr<const hd::IGenericData> lut,
                                                       const std::shared_ptr<const HostForm>& form,
                                                       const dc::offsets& offsets, dc::ProcessingDataType type,
                                                       std::optional<unsigned long> channel) const
{
    // Comes first so that refused inputs cost no cube memory, and because the element type it
    // returns decides what make_cube allocates.
    const Element element = detail::check_before_allocation(raw.get(), raw_info.get(), lut.get(), offsets, type,
                                                            channel);
    const hd::MemoryFactory::FactoryArgs host{};
    auto cube = detail::make_cube(element, *lut, channel.has_value(), host);
    auto info = detail::make_info_layer(offsets, *lut, host);
    // The outputs are passed as copies because they are returned below. The inputs are moved, so
    // lut and raw must not be used after this line; make_cube and make_info_layer need lut before
    // it.
    const auto in = detail::check_apply_inputs(cube, info, std::move(raw), std::move(lut), std::move(raw_info),
                                               std::move(factors), channel);
    apply_rows(in, channel, form.get());
    return {std::move(cube), std::move(info)};
}

// Writes into the caller's cube and info layer. Cube elements are overwritten, while sample flags
// are ORed into the info words, so a layer used for several calls gathers the flags of all of
// them.
void CpuLutProcessor::cubalizePrepared(std::shared_ptr<hd::IGenericData> cube, std::shared_ptr<hd::IGenericData> info,
                                       std::shared_ptr<const hd::IGenericData> raw,
                                       std::shared_ptr<const hd::IGenericData> lut,
                                       std::shared_ptr<const hd::IGenericData> raw_info,
                                       std::shared_ptr<const hd::IGenericData> factors,
                                       std::optional<unsigned long> channel) const
{
    const auto in = detail::check_apply_inputs(std::move(cube), std::move(info), std::move(raw), std::move(lut),
                                               std::move(raw_info), std::move(factors), channel);
    // This path takes no form, so the rows are computed from the records.
    apply_rows(in, channel, nullptr);
}

// The two nulls stand for raw info and factors, which here follow the table; in processPrepared
// they come before it.
void CpuLutProcessor::cubalize(std::shared_ptr<hd::IGenericData> cube, std::shared_ptr<hd::IGenericData> info,
                               std::shared_ptr<const hd::IGenericData> raw, std::shared_ptr<const hd::IGenericData> lut,
                               std::optional<unsigned long> channel) const
{
    cubalizePrepared(std::move(cube), std::move(info), std::move(raw), std::move(lut), nullptr, nullptr, channel);
}
}  // namespace halvex::delvane_processing
