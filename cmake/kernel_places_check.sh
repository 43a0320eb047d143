#!/bin/sh
# Fails when __global__ stands in a file that no vurex_kernel_sources call registered: such a kernel is never
# compiled by nvcc nor race checked. The dialect's own headers, which define the keyword for the stand-in, are exempt.
#   kernel_places_check.sh <source root> <file listing the registered kernel sources and headers> <folder>...
# The folders are those the build configures, relative to the root.
set -eu
root=$1 places=$2
shift 2
cd "$root"
stray=0
for file in $(grep -rlw --include='*.cu' --include='*.cuh' --include='*.cpp' --include='*.hpp' --include='*.h' \
    __global__ "$@" 2>/dev/null | sort); do
    case "$file" in
        platform/cuda/include/* | platform/cuda/dialect/*) continue ;;
    esac
    if ! grep -qxF "$root/$file" "$places"; then
        echo "$file: __global__ outside a kernel source registered with vurex_kernel_sources" >&2
        stray=1
    fi
done
[ "$stray" = 0 ] && echo "every __global__ stands in a registered kernel source"
exit "$stray"
