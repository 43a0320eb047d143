# Shared set-up of scripts/test and scripts/demo: packages, configure, build.
# shellcheck shell=bash

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# ccache hits across checkouts in other folders (CI clones afresh) when paths are taken relative to the checkout.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$repo_root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# The cache must hold the plain, CI, ThreadSanitizer and fuzz builds together (about 2 GB of objects before ccache
# compresses them) beside the other checkouts that share it, or a CI run after a plain build finds its objects pushed
# out. ccache's own default (5 GB) is too small for that; a larger limit in ccache.conf, and any CCACHE_MAXSIZE given,
# stay as they are.
vurex_ccache_gb=20
if [ -z "${CCACHE_MAXSIZE:-}" ] && command -v ccache >/dev/null 2>&1; then
    if ! ccache -k max_size 2>/dev/null | awk -v need="$vurex_ccache_gb" '
            { n = $1 + 0; u = substr($1, length($1)); f = (u == "T") ? 1000 : (u == "G") ? 1 : (u == "M") ? 0.001 : 0 }
            END { exit !(n == 0 || n * f >= need) }'; then
        export CCACHE_MAXSIZE="${vurex_ccache_gb}G"
    fi
fi

# Installs the packages of scripts/deps.txt that are missing, without questions.
install_missing_packages() {
    local missing=() pkg
    while read -r pkg; do
        pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
        [ -n "$pkg" ] || continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done < "$repo_root/scripts/deps.txt"
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# configure_and_build <build-dir> [--target <target>...] [cmake options...]: configures with the options, then builds
# the targets given (every target when none is).
configure_and_build() {
    local dir=$1 targets=() options=()
    shift
    while [ $# -gt 0 ]; do
        if [ "$1" = --target ]; then targets+=(--target "$2"); shift 2; else options+=("$1"); shift; fi
    done
    cmake -S "$repo_root" -B "$dir" -G Ninja "${options[@]}"
    cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
}

# The sanitizers' options for the programs of a sanitizer build, unless the caller set its own.
export_sanitizer_options() {
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
}
