#!/usr/bin/env bash
# ./do run tazvel|serterm|tazvel-cfg [options]  build one program and start it in this terminal
# ./do build                                     configure and build the programs and the tests
# ./do test                                      build everything and run the whole suite
# ./do lint [--record]                           the includes along the layers, formatting of
#                                                every file, clang-tidy on every C++ file not
#                                                recorded clean as it stands (--record: record)
# ./do bench [--short]                           the benchmark table (./do bench --help)
# ./do fuzz [SECONDS] [TARGET…]                  run the fuzz targets (default 60 s each)
# ./do install [PREFIX]                          build the programs and install them (default
#                                                /usr/local; through sudo where it is not yours)
# ./do package                                   build the Debian package (build-package/package/)
#                                                and check it with lintian when that is installed
# ./do help                                      this list
# Variables: DOSPC_BUILD_DIR the build folder (default build/; the sanitizer and package builds
# go beside it, as build-asan/, build-tsan/, build-package/); DOSPC_JOBS the parallel jobs
# (default: the number of processors); CI=true turns compiler warnings into errors.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="${DOSPC_BUILD_DIR:-$top/build}"
jobs=${DOSPC_JOBS:-$(nproc 2>/dev/null || echo 2)}

usage() { sed -n '2,/^set -/p' "$top/do" | sed -e '$d' -e 's/^# \{0,1\}//'; }

# What building and running the programs needs: the compiler, CMake, the libraries they link
# and the fonts they read at run time. Each other command adds its own.
base_packages=(cmake ninja-build g++ pkg-config libncurses-dev libpng-dev zlib1g-dev libcli11-dev
               libchafa-dev libglib2.0-dev libsndfile1-dev console-data console-setup-linux
               ncurses-bin libsdl2-dev libiio-dev lrzsz)
test_packages=(libgtest-dev tmux socat groff-base python3 clang clang-format clang-tidy xvfb iiod
               dialog whiptail dpkg-dev file lintian man-db ser2net)
bench_packages=(libbenchmark-dev tmux socat picocom tio valgrind xvfb xdotool iiod ser2net linux-perf)
fuzz_packages=(clang)
package_packages=(dpkg-dev file)

# install PACKAGE…: installs those that are missing (apt-get as root, through sudo otherwise,
# or names the command to run).
install() {
    # One question to dpkg for all of them: those it does not list as installed are missing.
    local p status name missing=()
    local -A have=()
    while read -r status name; do
        [ "$status" = installed ] && have[$name]=1
    done < <(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "$@" 2>/dev/null || true)
    for p in "$@"; do [ -n "${have[$p]:-}" ] || missing+=("$p"); done
    [ ${#missing[@]} -eq 0 ] && return 0
    local cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
    local as=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
            as=(sudo)
        else
            echo "do: these Debian packages are missing: ${missing[*]}" >&2
            echo "do: install them with:  sudo apt-get update && sudo ${cmd[*]}" >&2
            exit 2
        fi
    fi
    echo "do: installing ${missing[*]}" >&2
    "${as[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
    "${as[@]}" env DEBIAN_FRONTEND=noninteractive "${cmd[@]}" >&2
}

# The sanitizer and libFuzzer runtimes of the clang that is installed (libclang-rt-N-dev).
install_clang_runtime() {
    install "${fuzz_packages[@]}"
    local major
    major=$(clang -dumpversion | cut -d. -f1)
    install "libclang-rt-$major-dev"
}

# configure DIR [-DOPTION…]: configures DIR when it has no build tree yet or when options are
# given; a build tree that exists configures itself again when a CMake file changed. A new one
# is made for Ninja, whose check of a tree that is up to date takes milliseconds; one made
# before keeps its generator.
configure() {
    local dir=$1; shift
    local generator=()
    if [ -f "$dir/CMakeCache.txt" ]; then
        if [ $# -eq 0 ] && { [ -f "$dir/build.ninja" ] || [ -f "$dir/Makefile" ]; }; then return 0; fi
    else
        generator=(-G Ninja)
    fi
    cmake "${generator[@]}" -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >&2
}

# configure_and_build DIR [-DOPTION…] [--target T…]
configure_and_build() {
    local dir=$1; shift
    local defs=() targets=()
    while [ $# -gt 0 ]; do
        if [ "$1" = --target ]; then shift; targets=("$@"); break; fi
        defs+=("$1"); shift
    done
    configure "$dir" "${defs[@]}"
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >&2
    else
        cmake --build "$dir" -j "$jobs" >&2
    fi
}

# lint [--record]: every include along the machine's layers (cmake/check-includes), every
# tracked C++ file in the house style, and clang-tidy quiet on every C++ file of the machine and
# the programs that is not recorded clean as it stands (cmake/tidy); the same on the same commit
# whatever the date. --record writes the forms found clean into cmake/tidy-clean (commit it).
# Needs a build tree's compile_commands.json (LINT_BUILD, default the build folder).
lint() {
    local files=()
    echo "do: the includes along the machine's layers" >&2
    python3 "$top/cmake/check-includes" "$top" || exit 1
    mapfile -t files < <(git -C "$top" ls-files '*.cpp' '*.h')
    echo "do: clang-format on ${#files[@]} files" >&2
    (cd "$top" && clang-format --dry-run -Werror "${files[@]}") || {
        echo "do: these files are not in the house style; run clang-format -i on them" >&2
        exit 1
    }
    thread_safety
    # The tests and fuzz targets are built with GCC's precompiled header, which clang-tidy cannot
    # read: the programs and the machine are what it checks.
    python3 "$top/cmake/tidy" "$top" "${LINT_BUILD:-$build}" "$jobs" "$@" || exit 1
}

# thread_safety: clang's -Wthread-safety on the machine's files that use the lock annotations
# (machine/common/thread_safety.h), directly or through a header of the machine.
thread_safety() {
    local headers=(machine/common/thread_safety.h) files=() more
    # The headers that include it, and those that include them, until no new one comes.
    while true; do
        mapfile -t more < <(cd "$top" && git grep -l -F "${headers[@]/#/-e}" -- 'machine/*.h' |
            grep -v -x -F "${headers[@]/#/-e}" || true)
        [ ${#more[@]} -gt 0 ] || break
        headers+=("${more[@]}")
    done
    mapfile -t files < <(cd "$top" && git grep -l -F "${headers[@]/#/-e}" -- 'machine/*.cpp' | sort -u)
    echo "do: clang -Wthread-safety on ${#files[@]} files" >&2
    (cd "$top" && printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 4 clang++ -std=c++20 -I. \
        -fsyntax-only -Wthread-safety -Werror=thread-safety) || {
        echo "do: the lock annotations do not hold" >&2
        exit 1
    }
}

# check_package DIR: the Debian package of the build tree DIR, made in a scratch folder and
# checked as a user gets it (packaging/check-package).
check_package() {
    local out
    out=$(mktemp -d)
    (cd "$1" && cpack -G DEB -B "$out" >/dev/null) || { rm -rf "$out"; return 1; }
    local status=0
    "$top/packaging/check-package" "$out"/*.deb || status=$?
    rm -rf "$out"
    return $status
}

cmd=${1:-help}
shift || true
case "$cmd" in
    run)
        prog=${1:-}
        case "$prog" in
            tazvel|serterm|tazvel-cfg) shift ;;
            *) echo "do: usage: ./do run tazvel|serterm|tazvel-cfg [options]" >&2; exit 2 ;;
        esac
        install "${base_packages[@]}"
        echo "do: building $prog (log in .build.log) ..." >&2
        configure_and_build "$build" --target "$prog" >/dev/null 2>"$top/.build.log" ||
            { cat "$top/.build.log" >&2; exit 1; }
        exec "$build/$prog" "$@"
        ;;
    build)
        install "${base_packages[@]}" "${test_packages[@]}"
        configure_and_build "$build" -DDOSPC_TESTS=ON
        ;;
    lint)
        install "${base_packages[@]}" "${test_packages[@]}"
        configure_and_build "$build" -DDOSPC_TESTS=ON
        lint "$@"
        ;;
    test)
        install "${base_packages[@]}" "${test_packages[@]}"
        start=$(date +%s)
        werror=OFF; [ "${CI:-}" = true ] && werror=ON
        export DOSPC_TEST_TMP="${TMPDIR:-/tmp}"
        # Most tests wait on a terminal, a line or a far end more than they compute (a third of
        # the cores busy at one test a core): two a core finish the suite in two thirds of the time.
        test_jobs=$(( jobs * 2 ))
        # The suite runs once, with the machine and the programs under AddressSanitizer and
        # UndefinedBehaviorSanitizer (the tests' own code plain: see CMakeLists.txt); then every
        # test labelled io-thread (its machine starts the serial lines' I/O thread) under
        # ThreadSanitizer. The same here as in CI.
        echo "do: the suite under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
        configure_and_build "$build-asan" -DDOSPC_TESTS=ON -DDOSPC_WERROR=$werror \
            -DDOSPC_SANITIZE=address,undefined -DDOSPC_SANITIZE_TESTS=OFF -DDOSPC_BENCH=OFF \
            -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1"
        # The house style holds without a reviewer: includes, formatting and clang-tidy first.
        LINT_BUILD="$build-asan" lint
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
            ctest --test-dir "$build-asan" -j "$test_jobs" --output-on-failure --timeout 300
        echo "do: the io-thread tests under ThreadSanitizer ($(( $(date +%s) - start )) s)" >&2
        configure_and_build "$build-tsan" -DDOSPC_TESTS=ON -DDOSPC_WERROR=$werror \
            -DDOSPC_SANITIZE=thread -DDOSPC_SANITIZE_TESTS=ON -DDOSPC_BENCH=OFF \
            -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" --target io_thread_tests
        TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$build-tsan" -L io-thread -j "$test_jobs" \
            --output-on-failure --timeout 600
        echo "do: the Debian package ($(( $(date +%s) - start )) s)" >&2
        # Made from the tree the suite ran in: its files and its metadata are the release's.
        check_package "$build-asan"
        echo "do: test wall time $(( $(date +%s) - start )) s" >&2
        # ./do bench shows the last one in its table.
        mkdir -p "$build"
        echo "$(( $(date +%s) - start ))" >"$build/test-wall-time"
        date -u '+%Y-%m-%d' >"$build/test-wall-time.date"
        ;;
    bench)
        case "${1:-}" in
            -h|--help) sed -n '2,/^set -/p' "$top/bench/run" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
            ''|--short) ;;
            *) echo "do: bench takes --short or --help, not '$1'" >&2; exit 2 ;;
        esac
        install "${base_packages[@]}" "${bench_packages[@]}"
        configure_and_build "$build" -DDOSPC_BENCH=ON
        exec "$top/bench/run" "$build" "$@"
        ;;
    fuzz)
        install "${base_packages[@]}"
        install_clang_runtime
        exec "$top/fuzz/run" "$@"
        ;;
    package)
        install "${base_packages[@]}" "${package_packages[@]}"
        # A build tree of its own: the programs alone, optimised and hardened as Debian builds
        # its packages, whatever build/ was set up for.
        export DEB_BUILD_MAINT_OPTIONS=hardening=+all
        configure_and_build "$build-package" -DCMAKE_BUILD_TYPE=Release -DDOSPC_TESTS=OFF \
            -DDOSPC_BENCH=OFF \
            "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
            "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
        rm -rf "$build-package/package"
        (cd "$build-package" && cpack -G DEB >&2)
        if command -v lintian >/dev/null; then
            "$top/packaging/check-package" "$build-package"/package/*.deb
        else
            echo "do: lintian is not installed: the package is not checked (apt-get install lintian)" >&2
        fi
        ls "$build-package"/package/*.deb
        ;;
    install)
        prefix=${1:-/usr/local}
        install "${base_packages[@]}"
        # Everything that is installed is built first, so any build tree installs whole.
        configure_and_build "$build" --target tazvel serterm tazvel-cfg installed_documents
        as=()
        probe=$prefix
        while [ ! -e "$probe" ]; do probe=$(dirname "$probe"); done
        if [ ! -w "$probe" ] && [ "$(id -u)" -ne 0 ]; then as=(sudo); fi
        "${as[@]}" cmake --install "$build" --prefix "$prefix"
        ;;
    help|-h|--help)
        usage
        ;;
    *)
        echo "do: unknown command '$cmd'" >&2
        usage >&2
        exit 2
        ;;
esac
