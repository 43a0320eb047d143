/*
 * Runs a calculation on the GPU when plug-ins may use CUDA and repeats it on the CPU when the GPU
 * attempt throws. The caller passes both variants as callables, plus one that yields the name for
 * the log.
 */
#include "gpu_fallback.hpp"

#include <exception>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/userplugin/computation_target.hpp>

namespace halvex::userplugin {
namespace {
void log_fallback(bool not_implemented, fallback_subject subject, const std::function<std::string()>& name)
{
    const bool colormap = subject == fallback_subject::colormap;
    if (not_implemented) {
        log_info(
            wformat(translate(colormap ? "Userplugin colormap '{1}' not implemented on GPU, using CPU fallback!"
                                       : "Userplugin Operator '{1}' not implemented on GPU, using CPU fallback!")) %
                to_wstr(name()),
            "vurex_libs");
    } else {
        log_warning(
            wformat(translate(colormap ? "Userplugin colormap '{1}' failed to run on GPU, using CPU fallback!"
                                       : "Userplugin Operator '{1}' failed to run on GPU, using CPU fallback!")) %
                to_wstr(name()),
            "vurex_libs");
    }
}
}  // namespace

// The name is a callable so that its text is built only when a fallback is logged.
bool ran_on_gpu(const std::function<void()>& gpu, const std::function<std::string()>& name, fallback_subject subject)
{
    try {
        gpu();
        // Reached only when the GPU work did not throw; each handler below ends in the false at
        // the end.
        return true;
    } catch (const common::exception_implementation_error&) {
        log_fallback(true, subject, name);
    } catch (...) {
        // Any other exception is logged and dropped, so its own message is lost. The GPU work may
        // have stopped halfway, so the CPU variant must write the whole output.
        log_fallback(false, subject, name);
    }
    return false;
}

void compute_on_gpu_or_cpu(const std::function<void()>& gpu, const std::function<void()>& cpu,
                           const std::function<std::string()>& name, fallback_subject subject)
{
    if (userpluginsUseCUDA() && ran_on_gpu(gpu, name, subject)) {
        return;
    }
    // An exception from here reaches the caller, as there is no further fallback.
    cpu();
}
}  // namespace halvex::userplugin
