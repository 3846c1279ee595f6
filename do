#!/usr/bin/env bash
# ./do run tazvel|serterm [machine options]   build and start a program in this terminal
# ./do test                                   build everything and run the whole suite
# ./do build                                  configure and build only
# ./do bench [--short] | ./do fuzz [SECONDS]  the benchmark table, fuzz targets
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="${DOSPC_BUILD_DIR:-$top/build}"
jobs=$(nproc 2>/dev/null || echo 2)

packages=(cmake g++ make pkg-config libncurses-dev libpng-dev zlib1g-dev libcli11-dev
          libchafa-dev libglib2.0-dev libsndfile1-dev libgtest-dev libbenchmark-dev console-data
          console-setup-linux tmux socat picocom clang libclang-rt-14-dev libsdl2-dev xvfb
          xdotool)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
    if [ "$(id -u)" -eq 0 ]; then
        echo "do: installing ${missing[*]}" >&2
        DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
        DEBIAN_FRONTEND=noninteractive "${cmd[@]}" >&2
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        echo "do: installing ${missing[*]}" >&2
        sudo DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
        sudo DEBIAN_FRONTEND=noninteractive "${cmd[@]}" >&2
    else
        echo "do: these Debian packages are missing: ${missing[*]}" >&2
        echo "do: install them with:  sudo apt-get update && sudo ${cmd[*]}" >&2
        exit 2
    fi
}

# configure_and_build DIR [-DOPTION…] [--target T…]
configure_and_build() {
    local dir=$1; shift
    local defs=() targets=()
    while [ $# -gt 0 ]; do
        if [ "$1" = --target ]; then shift; targets=("$@"); break; fi
        defs+=("$1"); shift
    done
    cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${defs[@]}" >&2
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >&2
    else
        cmake --build "$dir" -j "$jobs" >&2
    fi
}

cmd=${1:-help}
shift || true
case "$cmd" in
    run)
        prog=${1:-}
        case "$prog" in
            tazvel|serterm|tazvel-cfg) shift ;;
            *) echo "do: usage: ./do run tazvel|serterm [machine options]" >&2; exit 2 ;;
        esac
        install_missing
        echo "do: building $prog (log in .build.log) ..." >&2
        configure_and_build "$build" >/dev/null 2>"$top/.build.log" || { cat "$top/.build.log" >&2; exit 1; }
        exec "$build/$prog" "$@"
        ;;
    build)
        install_missing
        configure_and_build "$build"
        ;;
    test)
        install_missing
        start=$(date +%s)
        werror=OFF; [ "${CI:-}" = true ] && werror=ON
        export DOSPC_TEST_TMP="${TMPDIR:-/tmp}"
        echo "do: the suite" >&2
        configure_and_build "$build" -DDOSPC_WERROR=$werror
        ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
        # The same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the tests of
        # what two threads share under ThreadSanitizer: the same here as in CI.
        echo "do: the suite under AddressSanitizer and UndefinedBehaviorSanitizer ($(( $(date +%s) - start )) s)" >&2
        configure_and_build "$build-asan" -DDOSPC_WERROR=$werror -DDOSPC_SANITIZE=address,undefined \
            -DDOSPC_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1"
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
            ctest --test-dir "$build-asan" -j "$jobs" --output-on-failure --timeout 300
        echo "do: the threaded tests under ThreadSanitizer ($(( $(date +%s) - start )) s)" >&2
        tsan_targets=$(cd "$top/tests" && for d in serterm/ring machine/serial; do
            if [ -d "$d" ]; then echo "tests_${d//\//_}"; fi; done)
        if [ -n "$tsan_targets" ]; then
            configure_and_build "$build-tsan" -DDOSPC_WERROR=$werror -DDOSPC_SANITIZE=thread \
                -DDOSPC_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
                --target $tsan_targets
            for t in $tsan_targets; do
                TSAN_OPTIONS=halt_on_error=1 "$build-tsan/$t"
            done
        fi
        if [ -x "$top/tests/extra" ]; then "$top/tests/extra" "$build"; fi
        echo "do: test wall time $(( $(date +%s) - start )) s" >&2
        # ./do bench shows the last one in its table.
        echo "$(( $(date +%s) - start ))" >"$build/test-wall-time"
        date -u '+%Y-%m-%d' >"$build/test-wall-time.date"
        ;;
    bench)
        install_missing
        configure_and_build "$build"
        if [ -x "$top/bench/run" ]; then exec "$top/bench/run" "$build" "$@"; fi
        for b in "$build"/bench_*; do [ -x "$b" ] && "$b"; done
        # Benchmarks of the real programs on a terminal: scripts that measure from outside.
        for s in "$top"/bench/*.sh; do [ -x "$s" ] && "$s" "$build"; done
        ;;
    fuzz)
        if [ -x "$top/fuzz/run" ]; then install_missing; exec "$top/fuzz/run" "$@"; fi
        echo "do: no fuzz targets yet" >&2; exit 1
        ;;
    *)
        sed -n '2,5p' "$0" | sed 's/^# //'
        ;;
esac
