#!/bin/sh
# Compiles one kernel source with nvcc for the oldest GPU architecture the toolkit accepts, against the real CUDA
# headers and the kernel dialect only, every warning an error: machine code for it, and its PTX, which the driver of
# any newer GPU compiles at load. The oldest architecture holds the features a kernel may use, and the dialect asks
# only whether __CUDA_ARCH__ is defined, never for its value: machine code for a newer one would assemble the same PTX
# once more, for a GPU that allows at least what the oldest does (registers, shared memory).
# Exit 77 (skipped) when there is no nvcc, except under CI=true, where a missing nvcc fails: CI must not pass kernels
# nobody compiled for a GPU.
#   nvcc_check.sh <nvcc or ""> <host compiler> <dialect include dir> <source.cu> <object> [<ccache or "">]
set -eu
nvcc=$1 host=$2 dialect=$3 source=$4 object=$5 launcher=${6:-}
if [ -z "$nvcc" ] || [ ! -x "$nvcc" ]; then
    if [ "${CI:-}" = true ]; then
        echo "nvcc not found, and CI=true: install the CUDA toolkit so that kernel sources are compiled for a GPU" >&2
        exit 1
    fi
    echo "nvcc not found: kernel sources not compiled for a GPU"
    exit 77
fi
archs=$("$nvcc" --list-gpu-arch | sed -n 's/^compute_\([0-9]*\)$/\1/p' | sort -n)
oldest=$(echo "$archs" | head -n 1)
if [ -z "$oldest" ]; then
    echo "nvcc --list-gpu-arch names no architecture" >&2
    exit 1
fi
if [ -n "$launcher" ] && [ ! -x "$launcher" ]; then
    launcher=""
fi
mkdir -p "$(dirname "$object")"
# No fused multiply-add on either side, so results do not depend on contraction.
set -x
exec $launcher "$nvcc" -c -std=c++20 --fmad=false -Werror all-warnings \
    -gencode "arch=compute_$oldest,code=[sm_$oldest,compute_$oldest]" \
    -ccbin "$host" -Xcompiler -ffp-contract=off,-Wall,-Wextra,-Werror -I "$dialect" -o "$object" "$source"
