#!/usr/bin/env bash
# Host CPU of tazvel while it waits, in every waiting state, on the host clock in an 80x25
# tmux pane: the process CPU clock (user and system, to the nanosecond) over SECONDS (default
# 10) each, all states at once, each in a tmux server of its own. Then the time to the first
# drawn screen.
#   bench/tazvel_idle.sh [BUILD_DIR] [SECONDS]
# With BENCH_ROWS=1 each figure is one line "row|SECTION|WHAT|FIGURE|COMPARED WITH|VERDICT".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
seconds=${2:-10}
limit=1.0  # per cent of one core
tazvel="$build/tazvel"
command -v tmux >/dev/null || { echo "tazvel_idle: tmux is not installed" >&2; exit 0; }
[ -x "$tazvel" ] || { echo "tazvel_idle: no $tazvel" >&2; exit 1; }
ROW_FORMAT='%-34s %10s %8s  %s\n'
# shellcheck source=bench/lib.sh
source "$top/bench/lib.sh"

# name | keys after Esc (tmux key names) | what the state waits for
states=(
    "welcome line between passes||"
    "main menu||"
    "setup menu|Enter|"
    "date dialog|Enter Enter|"
    "time dialog (clock running)|Enter Down Enter|"
    "test count dialog|Enter Down Down Enter|"
    "test unit dialog|Enter Down Down Down Enter|"
    "test mode dialog|Enter Down Down Down Down Enter|"
    "hardware config|Down Enter|"
    "graphic setup|Down Down Enter|"
    "numeric screen between seconds|Down Down Down Enter|"
    "chart between points (colour)|Down Down Down Down Enter|"
    "chart between points (mono)|Down Down Down Down Enter|mono"
    "save dialog|Down Down Down Down Down Enter|"
    "quit dialog|Down Down Down Down Down Down Enter|"
)

i=0
for s in "${states[@]}"; do
    IFS='|' read -r name keys adapter <<<"$s"
    d="$work/$i"; mkdir -p "$d/c"
    sock="dospc-bench-$$-$i"; sockets+=("$sock")
    opts="--clock=host --drive-c=$d/c --graphics=symbols"
    [ "$adapter" = mono ] && opts="$opts --adapter=mono"
    tmux -L "$sock" -f /dev/null new-session -d -s b -x 80 -y 25 \
        "env TERM=tmux-256color LANG=C.UTF-8 sh -c 'echo \$\$ > $d/pid; exec $tazvel $opts'"
    i=$((i + 1))
done
sleep 1
i=0
for s in "${states[@]}"; do
    IFS='|' read -r name keys adapter <<<"$s"
    sock="dospc-bench-$$-$i"
    if [ "$name" != "welcome line between passes" ]; then
        tmux -L "$sock" send-keys -t b Escape
    fi
    i=$((i + 1))
done
sleep 2  # the welcome screen ends at the end of its pass
i=0
for s in "${states[@]}"; do
    IFS='|' read -r name keys adapter <<<"$s"
    sock="dospc-bench-$$-$i"
    for k in $keys; do tmux -L "$sock" send-keys -t b "$k"; sleep 0.1; done
    i=$((i + 1))
done
sleep 2  # let each screen settle into its wait
declare -a before
i=0
for s in "${states[@]}"; do
    before[$i]=$(cpu_ns "$(cat "$work/$i/pid")")
    i=$((i + 1))
done
start=$(date +%s%N)
sleep "$seconds"
elapsed=$(( $(date +%s%N) - start ))
[ "${BENCH_ROWS:-}" = 1 ] || printf '%-34s %10s %8s  %s\n' "tazvel waiting state" "CPU %" "limit" "verdict"
i=0
worst=ok
for s in "${states[@]}"; do
    IFS='|' read -r name keys adapter <<<"$s"
    cpu_row "tazvel: $name" "$(cat "$work/$i/pid")" "${before[i]}" "$elapsed" || worst=fail
    i=$((i + 1))
done

# Time to the first drawn screen: a key script whose first step is a snapshot, taken when the
# program first asks the keyboard; on the virtual clock the machine time before that ask (tazvel
# types its first welcome pass) costs nothing, so the figure is the start and the drawing alone.
d="$work/first"; mkdir -p "$d/c" "$d/snap"
echo "snap first" >"$d/keys"
t0=$(date +%s%N)
"$tazvel" --display=headless --clock=virtual --drive-c="$d/c" --keys="$d/keys" --snap-dir="$d/snap" &
while [ ! -e "$d/snap/first.txt" ]; do sleep 0.001; done
t1=$(date +%s%N)
wait
# And on a terminal: from the command to the first capture of the pane that shows the banner.
sock="dospc-bench-$$-first"; sockets+=("$sock")
tmux -L "$sock" -f /dev/null new-session -d -s b -x 80 -y 25 "env TERM=tmux-256color LANG=C.UTF-8 sh"
sleep 0.3
t2=$(date +%s%N)
tmux -L "$sock" send-keys -t b "exec $tazvel --clock=host --drive-c=$d/c" Enter
until tmux -L "$sock" capture-pane -p -t b | grep -q '██'; do sleep 0.005; done
t3=$(date +%s%N)
row first "tazvel: first screen, headless snapshot" "$(( (t1 - t0) / 1000000 )) ms" "" ""
row first "tazvel: first screen, in tmux" "$(( (t3 - t2) / 1000000 )) ms" "" ""
[ "$worst" = ok ]
