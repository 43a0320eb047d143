#pragma once
// Kernel launch on the CPU stand-in. A kernel is an ordinary function run once per thread of its grid; the thread
// reads its position from threadIdx, blockIdx, blockDim and gridDim. Kernels are written in the dialect of
// <halvex_cuda/kernel.hpp>, which also compiles under nvcc; this header is what the dialect stands on here.
//
// Barrier use is part of a kernel's type: a kernel declared HALVEX_USES_BARRIERS (noexcept on the stand-in) runs
// each thread of a block as a fiber, so __syncthreads and __syncwarp are real barriers. Every other kernel runs a
// block as a plain loop over its threads; a barrier reached there aborts the process, so a wrongly declared kernel
// never computes a silently wrong result. Blocks may run on worker threads at the same time, each block wholly on
// one host thread, which is why a static shared array is a thread_local of that host thread.
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <halvex_cuda/runtime.hpp>
#include <memory>
#include <type_traits>
#include <utility>

#ifndef __CUDACC__
#define __global__
#define __device__
#define __host__
#define __forceinline__ inline
#endif

/// The access model of the stand-in's hot thread-locals. Objects built only for programs (the race-checked kernels
/// and their hooks, HALVEX_CUDA_STATIC_TLS) read them as initial-exec, without a call into the dynamic loader.
/// Everything that may go into a shared library keeps the default model: an initial-exec access there sets the
/// library's STATIC_TLS flag, and a library with it cannot be loaded once the program runs (dlopen, ctypes).
/// In a program the linker turns the default accesses into direct ones as well.
#if defined(HALVEX_CUDA_STATIC_TLS)
#define HALVEX_CUDA_TLS_MODEL __attribute__((tls_model("initial-exec")))
#else
#define HALVEX_CUDA_TLS_MODEL
#endif

/// Position of the calling kernel thread; valid only inside a kernel. Read by every kernel thread, so the access
/// must not go through a check for dynamic initialisation (constinit), whose possible call would make the compiler
/// reload a kernel's arguments per thread.
extern thread_local constinit uint3 threadIdx HALVEX_CUDA_TLS_MODEL;
extern thread_local constinit uint3 blockIdx HALVEX_CUDA_TLS_MODEL;
extern thread_local constinit dim3 blockDim HALVEX_CUDA_TLS_MODEL;
extern thread_local constinit dim3 gridDim HALVEX_CUDA_TLS_MODEL;
inline constexpr int warpSize = 32;

/// Waits until every thread of the block has arrived. Aborts in a kernel launched as barrier_free.
void __syncthreads() noexcept;
/// Waits until the threads of the caller's warp named in mask (bit = lane) have arrived.
void __syncwarp(unsigned int mask = 0xffffffffu) noexcept;

/// Launch configuration pushed by a launch site and taken back by the kernel's host launch entry (per thread).
unsigned int __cudaPushCallConfiguration(dim3 grid_dim, dim3 block_dim, std::size_t shared_mem = 0,
                                         cudaStream_t stream = nullptr) noexcept;
/// Takes back the configuration pushed last on this thread; cudaErrorInvalidConfiguration when there is none.
cudaError_t __cudaPopCallConfiguration(dim3* grid_dim, dim3* block_dim, std::size_t* shared_mem,
                                       cudaStream_t* stream) noexcept;

namespace halvex_cuda {

/// How the threads of a block run: cooperative threads may use barriers; barrier_free ones run one by one.
enum class sync_mode {
    barrier_free,
    cooperative
};

/// The mode a kernel declared: cooperative exactly when its type is noexcept (HALVEX_USES_BARRIERS).
template <class F>
inline constexpr sync_mode sync_mode_of = sync_mode::barrier_free;
template <class... P>
inline constexpr sync_mode sync_mode_of<void (*)(P...) noexcept> = sync_mode::cooperative;

namespace detail {

/// A kernel with its argument values copied at launch time, as the runtime copies them.
class bound_kernel {
public:
    virtual ~bound_kernel() = default;
    virtual void run() noexcept = 0;  ///< runs the kernel for the thread position currently set
    /// Runs every thread of the current block in order (x fastest), with the arguments loaded once.
    virtual void run_block_in_order(dim3 block) noexcept = 0;
};

inline constexpr std::uint32_t kernel_info_magic = 0x6b726e6cu;

/// What cudaLaunchKernel needs to know about a kernel; one constant record per kernel instance and mode.
struct kernel_info {
    std::uint32_t magic;
    const char* name;
    sync_mode mode;
    std::size_t arity;  ///< number of parameters
    std::unique_ptr<bound_kernel> (*bind)(void** args);
    int (*first_unreachable_pointer)(void** args) noexcept;  ///< index of a pointer argument, or -1
    /// Largest total of static shared arrays a block of this kernel has declared so far; 0 until it first ran.
    mutable std::atomic<std::size_t> static_shared_bytes;
};

/// Whether a kernel may dereference ptr: device or managed memory, or pinned host memory with unified addressing.
bool device_can_access(const void* ptr) noexcept;
void* dynamic_shared_base() noexcept;
/// Called by every thread at a static shared array's declaration: the first call of a block poisons the array and
/// counts its bytes against the block's shared-memory limit.
void declare_static_shared(void* array, std::size_t bytes) noexcept;

/// Whether every pointer given may be dereferenced by a kernel (null counts as reachable).
template <class... T>
bool all_reachable(T* const&... pointers) noexcept
{
    return ((pointers == nullptr || device_can_access(pointers)) && ...);
}

template <class T>
concept registered_device_pointers = requires(const T& value)
{
    {
        halvex_device_pointers_reachable(value)
        } -> std::same_as<bool>;
};

/// One argument value of a launch, by parameter index.
template <std::size_t I, class T>
struct arg_slot {
    T value;
};

/// The argument values of a launch: one slot per parameter. Every kernel instance instantiates this, so it stays a
/// plain aggregate rather than std::tuple and std::apply, whose helpers cost several functions per kernel and
/// parameter in each unoptimised build.
template <class Indices, class... P>
struct arg_values;

template <std::size_t... I, class... P>
struct arg_values<std::index_sequence<I...>, P...> : arg_slot<I, P>... {
    explicit arg_values(void** args) : arg_slot<I, P>{*static_cast<P*>(args[I])}... {}

    template <auto Kernel>
    void call() const noexcept
    {
        Kernel(static_cast<const arg_slot<I, P>&>(*this).value...);
    }
};

template <class F>
struct kernel_signature;

template <class... P>
struct kernel_signature<void (*)(P...)> {
    static_assert((!std::is_reference_v<P> && ...), "kernel parameters are passed by value");
    static constexpr std::size_t arity = sizeof...(P);

    template <auto Kernel>
    class bound final : public bound_kernel {
    public:
        explicit bound(void** args) : args_(args) {}
        void run() noexcept override { args_.template call<Kernel>(); }
        void run_block_in_order(dim3 block) noexcept override
        {
            if (block.y == 1 && block.z == 1) {
                // The common one-dimensional block: one loop, so the kernel keeps more in registers.
                threadIdx = {0, 0, 0};
                for (unsigned int x = 0; x < block.x; ++x) {
                    threadIdx.x = x;
                    args_.template call<Kernel>();
                }
                return;
            }
            for (unsigned int z = 0; z < block.z; ++z) {
                for (unsigned int y = 0; y < block.y; ++y) {
                    for (unsigned int x = 0; x < block.x; ++x) {
                        threadIdx = {x, y, z};
                        args_.template call<Kernel>();
                    }
                }
            }
        }

    private:
        const arg_values<std::index_sequence_for<P...>, P...> args_;
    };

    template <auto Kernel>
    static std::unique_ptr<bound_kernel> bind(void** args)
    {
        return std::unique_ptr<bound_kernel>(new bound<Kernel>(args));
    }

    static int first_unreachable_pointer(void** args) noexcept { return scan(args, std::index_sequence_for<P...>{}); }

    template <class... A>
    static cudaError_t launch(const void* handle, dim3 grid, dim3 block, std::size_t shared_bytes, cudaStream_t stream,
                              A&&... args) noexcept
    {
        return launch_values(handle, grid, block, shared_bytes, stream, P(std::forward<A>(args))...);
    }

private:
    /// The runtime copies the values the addresses point to before it returns.
    static cudaError_t launch_values(const void* handle, dim3 grid, dim3 block, std::size_t shared_bytes,
                                     cudaStream_t stream, P... values) noexcept
    {
        void* addresses[] = {static_cast<void*>(&values)..., nullptr};
        return cudaLaunchKernel(handle, grid, block, addresses, shared_bytes, stream);
    }

    template <std::size_t... I>
    static int scan(void** args, std::index_sequence<I...>) noexcept
    {
        int bad = -1;
        ((bad < 0 && !reachable<P>(args[I]) ? (bad = static_cast<int>(I)) : 0), ...);
        return bad;
    }

    template <class T>
    static bool reachable(void* arg) noexcept
    {
        if constexpr (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>) {
            const void* p = *static_cast<T*>(arg);
            return p == nullptr || device_can_access(p);
        } else if constexpr (registered_device_pointers<T>) {
            return halvex_device_pointers_reachable(*static_cast<T*>(arg));
        } else {
            return true;
        }
    }
};

template <class... P>
struct kernel_signature<void (*)(P...) noexcept> : kernel_signature<void (*)(P...)> {
};

template <auto Kernel>
const kernel_info& kernel_record() noexcept
{
    using signature = kernel_signature<decltype(Kernel)>;
    static const kernel_info info{kernel_info_magic,
                                  __PRETTY_FUNCTION__,
                                  sync_mode_of<decltype(Kernel)>,
                                  signature::arity,
                                  &signature::template bind<Kernel>,
                                  &signature::first_unreachable_pointer,
                                  {0}};
    return info;
}

}  // namespace detail

/// Handle of a kernel instance for cudaLaunchKernel (the kernel's host launch entry passes it).
template <auto Kernel>
const void* kernel_handle() noexcept
{
    return &detail::kernel_record<Kernel>();
}

/// Launches Kernel over grid x block with shared_bytes of dynamic shared memory on stream. The arguments are
/// converted to the kernel's parameter types and copied. Returns the status of cudaLaunchKernel. Kernel sources use
/// HALVEX_LAUNCH (kernel.hpp) instead, which also compiles under nvcc.
template <auto Kernel, class... Args>
cudaError_t launch(dim3 grid, dim3 block, std::size_t shared_bytes, cudaStream_t stream, Args&&... args) noexcept
{
    using signature = detail::kernel_signature<decltype(Kernel)>;
    static_assert(signature::arity == sizeof...(Args), "argument count differs from the kernel's parameters");
    return signature::launch(kernel_handle<Kernel>(), grid, block, shared_bytes, stream, std::forward<Args>(args)...);
}

namespace detail {

/// The stand-in's form of kernel<<<grid, block, shared_bytes, stream>>>(args...): the status stays in the
/// last-error slot, as with the launch syntax.
template <auto Kernel>
struct launcher {
    launcher(dim3 g, dim3 b, std::size_t shared, cudaStream_t s) noexcept
        : grid(g), block(b), shared_bytes(shared), stream(s)
    {
    }

    template <class... Args>
    void operator()(Args&&... args) const noexcept
    {
        (void)launch<Kernel>(grid, block, shared_bytes, stream, std::forward<Args>(args)...);
    }

    dim3 grid;
    dim3 block;
    std::size_t shared_bytes;
    cudaStream_t stream;
};

}  // namespace detail

}  // namespace halvex_cuda
