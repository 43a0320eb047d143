#!/bin/sh
# Compiles one kernel source with nvcc for the oldest GPU architecture the toolkit accepts, against the real CUDA
# headers and the kernel dialect only. Exit 77 (skipped) when there is no nvcc.
#   nvcc_check.sh <nvcc or ""> <host compiler> <dialect include dir> <source.cu> <object>
set -eu
nvcc=$1 host=$2 dialect=$3 source=$4 object=$5
if [ -z "$nvcc" ] || [ ! -x "$nvcc" ]; then
    echo "nvcc not found: kernel sources not compiled for a GPU"
    exit 77
fi
arch=$("$nvcc" --list-gpu-arch | head -n 1 | sed 's/^compute_/sm_/')
mkdir -p "$(dirname "$object")"
# No fused multiply-add on either side, so results do not depend on contraction.
set -x
exec "$nvcc" -c -std=c++20 --fmad=false -arch="$arch" -ccbin "$host" -Xcompiler -ffp-contract=off,-Wall,-Wextra \
    -I "$dialect" -o "$object" "$source"
