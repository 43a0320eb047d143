#!/bin/sh
# Compiler launcher of the header checks: the compile command with -fsyntax-only, then an empty object file where
# the command would have written one, so the build tool sees the check done. A compiler cache launcher, if any, is
# not used: a check without output is cheap and leaves nothing to cache.
set -e
out=""
prev=""
for arg in "$@"; do
    [ "$prev" = "-o" ] && out=$arg
    prev=$arg
done
"$@" -fsyntax-only
[ -z "$out" ] || : > "$out"
