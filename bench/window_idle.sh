#!/usr/bin/env bash
# Host CPU of both programs waiting with the window display open, on an X server of its own
# (Xvfb, 1920x1200), at the default scale and shape: utime + stime from /proc/PID/stat over
# SECONDS (default 10), all states at once. Keys reach the windows through xdotool.
#   bench/window_idle.sh [BUILD_DIR] [SECONDS]
# With BENCH_ROWS=1 each figure is one line "row|SECTION|WHAT|FIGURE|COMPARED WITH|VERDICT".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
seconds=${2:-10}
limit=1.0  # per cent of one core
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "window_idle: $tool is not installed" >&2; exit 1; }
done
ROW_FORMAT='%-48s %10s %8s  %s\n'
# shellcheck source=bench/lib.sh
source "$top/bench/lib.sh"

# The server writes its display number once it takes connections.
mkfifo "$work/xvfb"
Xvfb -displayfd 1 -screen 0 1920x1200x24 -nolisten tcp >"$work/xvfb" 2>/dev/null &
xvfb_pid=$!
read -r -t 30 number <"$work/xvfb" || { echo "window_idle: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
stop_all() { kill "$xvfb_pid" 2>/dev/null || true; cleanup; }
trap stop_all EXIT

# name | program | options | keys (X key names) once the window is there
states=(
    "tazvel, window: main menu|tazvel|--clock=host|Escape"
    "tazvel, window: chart between points (colour)|tazvel|--clock=host|Escape Down Down Down Down Return"
    "tazvel, window: chart between points (mono)|tazvel|--clock=host --adapter=mono|Escape Down Down Down Down Return"
    "serterm, window: terminal, loopback plug|serterm|--uart=3f8=loopback|Return Return Return Return Escape Escape Right Return Return"
)


i=0
pids=()
for s in "${states[@]}"; do
    IFS='|' read -r name program options keys <<<"$s"
    d="$work/w$i"; mkdir -p "$d/c" "$d/run"; chmod 700 "$d/run"
    # shellcheck disable=SC2086
    XDG_RUNTIME_DIR="$d/run" "$build/$program" --display=window --drive-c="$d/c" $options \
        >/dev/null 2>"$d/err" &
    pids[i]=$!
    i=$((i + 1))
done
# A program's window, once it is shown.
window_of() {
    local w=""
    for _ in $(seq 1 200); do
        w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -1 || true)
        [ -n "$w" ] && break
        sleep 0.05
    done
    echo "$w"
}
i=0
for s in "${states[@]}"; do
    IFS='|' read -r name program options keys <<<"$s"
    w=$(window_of "${pids[i]}")
    [ -n "$w" ] || { echo "window_idle: no window for $name: $(cat "$work/w$i/err")" >&2; exit 1; }
    first=yes
    for k in $keys; do
        xdotool key --window "$w" "$k"
        # The welcome screen ends at the end of its pass.
        if [ "$first" = yes ] && [ "$program" = tazvel ]; then sleep 2; else sleep 0.15; fi
        first=no
    done
    i=$((i + 1))
done
sleep 2  # let each screen settle into its wait
declare -a before
i=0
for s in "${states[@]}"; do
    before[i]=$(cpu_ns "${pids[i]}")
    i=$((i + 1))
done
start=$(date +%s%N)
sleep "$seconds"
elapsed=$(( $(date +%s%N) - start ))
# shellcheck disable=SC2059
[ "${BENCH_ROWS:-}" = 1 ] || printf "$ROW_FORMAT" "waiting state, window open" "CPU %" "limit" "verdict"
i=0
worst=ok
for s in "${states[@]}"; do
    IFS='|' read -r name program options keys <<<"$s"
    pid=${pids[i]}
    cpu_row "$name" "$pid" "${before[i]}" "$elapsed" || worst=fail
    kill "$pid" 2>/dev/null || true
    i=$((i + 1))
done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
[ "$worst" = ok ]
