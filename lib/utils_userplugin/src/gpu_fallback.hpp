#pragma once
// How every node computes: its GPU operation first when plug-ins use the GPU, its CPU twin when they do not or
// when the GPU operation throws.
#include <functional>
#include <string>

namespace halvex::userplugin {
/// What a fallback line names: a node ("Userplugin Operator '...'") or a colour map ("Userplugin colormap '...'").
enum class fallback_subject {
    node,
    colormap,
};

/// Runs `gpu`; when it throws, logs under "vurex_libs" at info level "Userplugin Operator '{1}' not implemented on
/// GPU, using CPU fallback!" for exception_implementation_error and its subclasses, at warning level "Userplugin
/// Operator '{1}' failed to run on GPU, using CPU fallback!" for anything else ({1} = `name()`, asked for only
/// then; "colormap" in place of "Operator" for a colour map). Returns whether `gpu` completed.
bool ran_on_gpu(const std::function<void()>& gpu, const std::function<std::string()>& name,
                fallback_subject subject = fallback_subject::node);

/// The node protocol's compute step: `gpu` when userpluginsUseCUDA() says so and it completes, else `cpu`, which
/// then writes the whole result. Exceptions of `cpu` pass through.
void compute_on_gpu_or_cpu(const std::function<void()>& gpu, const std::function<void()>& cpu,
                           const std::function<std::string()>& name, fallback_subject subject = fallback_subject::node);
}  // namespace halvex::userplugin
