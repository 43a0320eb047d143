// The processing family of the C interface: processing contexts from a calibration, a measurement or a session file;
// their arguments and references; processing a measurement; the calibration id; release.

#include <vurex.h>

#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/processing/processing_arguments.hpp>
#include <halvex/processing/processing_context.hpp>

#include "c_text.hpp"
#include "call_frame.hpp"
#include "registries.hpp"

namespace {

using halvex::processing::ProcessingArguments;
using halvex::processing::ProcessingContext;
using namespace halvex::sdk;
using context_ptr = std::shared_ptr<ProcessingContext>;
using mesu_ptr = ProcessingContext::mesu_ptr;

/// Only the low 8 bits of the mode count, without a range check: a mode the context cannot produce is refused when
/// a measurement is processed.
ProcessingArguments arguments_of(const vurex_proc_args_t& args)
{
    return ProcessingArguments(
        static_cast<halvex::data::CaptureMode::CaptureMode>(static_cast<std::uint8_t>(args.processing_mode)),
        args.allow_recalib != 0);
}

/// A context from `source` under a new handle in `*o_handle`, built with the registry locked (see store_built); the
/// construction reaches no registry of the C interface, so it cannot wait for one itself.
template <class Source>
void create_context(Source source, int* o_handle)
{
    store_built(_procContVault, o_handle, [&] { return std::make_shared<ProcessingContext>(std::move(source)); });
}

/// The operations of one reference type, numbered as the session file numbers them.
struct reference_ops {
    bool (ProcessingContext::*set)(mesu_ptr, std::string&);
    void (ProcessingContext::*clear)();
    bool (ProcessingContext::*has)() const;
    mesu_ptr (ProcessingContext::*get)(mesu_ptr) const;
};

constexpr reference_ops reference_types[] = {
    {&ProcessingContext::set_dark, &ProcessingContext::clear_dark, &ProcessingContext::has_dark,
     &ProcessingContext::get_dark},
    {&ProcessingContext::set_white, &ProcessingContext::clear_white, &ProcessingContext::has_white,
     &ProcessingContext::get_white},
    {&ProcessingContext::set_whiteDark, &ProcessingContext::clear_whiteDark, &ProcessingContext::has_whiteDark,
     &ProcessingContext::get_whiteDark},
    {&ProcessingContext::set_sprad, &ProcessingContext::clear_sprad, &ProcessingContext::has_sprad,
     &ProcessingContext::get_sprad},
    {&ProcessingContext::set_distance_calib, &ProcessingContext::clear_distance_calib,
     &ProcessingContext::has_distance_calib, &ProcessingContext::get_distance_calib},
};

/// The operations of `type`; nullptr for a number outside 0..4.
const reference_ops* reference_type(int type)
{
    return type >= 0 && type < static_cast<int>(std::size(reference_types)) ? &reference_types[type] : nullptr;
}

}  // namespace

extern "C" {

int vurex_proc_cont_create_from_calib(int i_calib, int* o_pProcCont) noexcept
{
    return call_frame("vurex_proc_cont_create_from_calib", [&](Frame& frame) -> int {
        frame.require(o_pProcCont, "o_pProcCont");
        create_context(lookup(_calibrationContVault, i_calib), o_pProcCont);
        return VUREX_STATUS_OK;
    });
}

int vurex_proc_cont_create_from_mesu(int i_mesu, int* o_pProcCont) noexcept
{
    return call_frame("vurex_proc_cont_create_from_mesu", [&](Frame& frame) -> int {
        frame.require(o_pProcCont, "o_pProcCont");
        create_context(lookup(_mesuVault, i_mesu), o_pProcCont);
        return VUREX_STATUS_OK;
    });
}

int vurex_proc_cont_create_from_session_file(int i_sess, int* o_pProcCont) noexcept
{
    return call_frame("vurex_proc_cont_create_from_session_file", [&](Frame& frame) -> int {
        frame.require(o_pProcCont, "o_pProcCont");
        create_context(lookup(_sessionFileVault, i_sess), o_pProcCont);
        return VUREX_STATUS_OK;
    });
}

int vurex_proc_cont_apply(int i_proc_cont, int i_mesu) noexcept
{
    return call_frame("vurex_proc_cont_apply", [&](Frame&) -> int {
        const auto measurement = lookup(_mesuVault, i_mesu);
        std::string why;
        if (!lookup(_procContVault, i_proc_cont)->apply(measurement, why)) {
            throw halvex::common::exception_invalid_state(
                halvex::common::with_reason("Could not process measurement.", why), 1);
        }
        return VUREX_STATUS_OK;
    });
}

int vurex_proc_cont_set_args(int i_proc_cont, vurex_proc_args_t i_args) noexcept
{
    return call_frame("vurex_proc_cont_set_args", [&](Frame&) -> int {
        lookup(_procContVault, i_proc_cont)->set_arguments(arguments_of(i_args));
        return VUREX_STATUS_OK;
    });
}

int vurex_proc_cont_is_capable(int i_proc_cont, int i_mesu, vurex_proc_args_t i_args, int* o_capable) noexcept
{
    return call_frame("vurex_proc_cont_is_capable", [&](Frame& frame) -> int {
        frame.require(o_capable, "o_capable");
        const auto context = lookup(_procContVault, i_proc_cont);
        const bool capable = context->is_capable(lookup(_mesuVault, i_mesu), arguments_of(i_args));
        *o_capable = capable ? 1 : 0;
        return VUREX_STATUS_OK;
    });
}

int vurex_proc_cont_set_reference(int i_proc_cont, int i_mesu, int i_ref_type) noexcept
{
    return call_frame("vurex_proc_cont_set_reference", [&](Frame&) -> int {
        const auto measurement = lookup(_mesuVault, i_mesu);
        const auto context = lookup(_procContVault, i_proc_cont);
        const auto* ops = reference_type(i_ref_type);
        std::string why = ops == nullptr ? "There is no reference type " + std::to_string(i_ref_type) +
                                               "; the types are 0 (dark) to 4 (distance)."
                                         : "";
        bool set = false;
        try {
            set = ops != nullptr && ((*context).*(ops->set))(measurement, why);
        } catch (const std::exception&) {
            // A module that fails on the measurement refuses it too; its failure is the reason.
            why = halvex::common::reason_of(std::current_exception());
        }
        if (!set) {
            throw halvex::common::exception_invalid_state(
                halvex::common::with_reason("Reference could not be set.", why), 1);
        }
        return VUREX_STATUS_OK;
    });
}

int vurex_proc_cont_clear_reference(int i_proc_cont, int i_ref_type) noexcept
{
    return call_frame("vurex_proc_cont_clear_reference", [&](Frame&) -> int {
        const auto context = lookup(_procContVault, i_proc_cont);
        // An unknown type clears nothing and is no error.
        if (const auto* ops = reference_type(i_ref_type)) {
            ((*context).*(ops->clear))();
        }
        return VUREX_STATUS_OK;
    });
}

int vurex_proc_cont_has_reference(int i_proc_cont, int i_ref_type, int* o_has) noexcept
{
    return call_frame("vurex_proc_cont_has_reference", [&](Frame& frame) -> int {
        frame.require(o_has, "o_has");
        const auto context = lookup(_procContVault, i_proc_cont);
        *o_has = 0;  // also the answer for an unknown type
        if (const auto* ops = reference_type(i_ref_type)) {
            *o_has = ((*context).*(ops->has))() ? 1 : 0;
        }
        return VUREX_STATUS_OK;
    });
}

int vurex_proc_cont_get_reference(int i_proc_cont, int* o_pMesu, int i_ref_type) noexcept
{
    return call_frame("vurex_proc_cont_get_reference", [&](Frame& frame) -> int {
        frame.require(o_pMesu, "o_pMesu");
        *o_pMesu = 0;
        const auto context = lookup(_procContVault, i_proc_cont);
        const auto* ops = reference_type(i_ref_type);
        if (ops == nullptr) {
            throw halvex::common::exception_enum_not_handled(halvex::translate("unkown reference type"), 1);
        }
        // Without a measurement the getter gives the explicit reference only. The handle shares it with the slot,
        // so it stays valid after the context is released.
        if (auto reference = ((*context).*(ops->get))(nullptr)) {
            *o_pMesu = store(_mesuVault, std::move(reference));
        }
        return VUREX_STATUS_OK;
    });
}

int vurex_proc_cont_calc_distance(int i_proc_cont, double i_distance) noexcept
{
    return call_frame("vurex_proc_cont_calc_distance", [&](Frame&) -> int {
        if (!lookup(_procContVault, i_proc_cont)->calc_distance_calib(i_distance)) {
            throw halvex::common::exception_invalid_state(halvex::translate("Not possible to set distance by value."),
                                                          1);
        }
        return VUREX_STATUS_OK;
    });
}

int vurex_proc_cont_get_calib_id(int i_proc_cont, char* o_calib_id) noexcept
{
    return call_frame("vurex_proc_cont_get_calib_id", [&](Frame& frame) -> int {
        frame.require(o_calib_id, "o_calib_id");
        std::string id;
        {
            // Held until the id is read, as the interface fixes; the id is a copy of the calibration's text.
            const auto registry = use(_procContVault).get_accessor();
            id = registry->get(i_proc_cont)->get_calib_id();
        }
        copy_c_text(o_calib_id, id);
        return VUREX_STATUS_OK;
    });
}

int vurex_proc_cont_free(int* io_pProcCont) noexcept
{
    return call_frame("vurex_proc_cont_free", [&](Frame& frame) -> int {
        frame.require(io_pProcCont, "io_pProcCont");
        release(_procContVault, io_pProcCont);
        return VUREX_STATUS_OK;
    });
}

}  // extern "C"
