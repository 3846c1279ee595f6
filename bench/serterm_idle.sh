#!/usr/bin/env bash
# serterm measured from outside, on the host clock in 80x25 tmux panes:
#  - host CPU of every waiting state (the process CPU clock over SECONDS, default 10, all
#    states at once, each in a tmux server of its own), beside picocom and tio waiting on a
#    quiet line;
#  - bytes written to the terminal for one move of the menu bar and for a full repaint (the pane
#    runs serterm under `script -f`, which keeps every byte the program writes);
#  - the time to the first drawn screen.
#   bench/serterm_idle.sh [BUILD_DIR] [SECONDS]
# With BENCH_ROWS=1 each figure is one line "row|SECTION|WHAT|FIGURE|COMPARED WITH|VERDICT".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
seconds=${2:-10}
limit=0.05  # per cent of one core
serterm="$build/serterm"
command -v tmux >/dev/null || { echo "serterm_idle: tmux is not installed" >&2; exit 0; }
[ -x "$serterm" ] || { echo "serterm_idle: no $serterm" >&2; exit 1; }
ROW_FORMAT='%-44s %12s  %-22s %s\n'
# shellcheck source=bench/lib.sh
source "$top/bench/lib.sh"

# name | keys (tmux key names) | endpoint of COM1
states=(
    "top menu||pty"
    "group choice|Enter|pty"
    "port choice|Enter Enter|pty"
    "line settings editor|Enter Enter Enter|pty"
    "terminal, port never opened, no peer|Right Enter Enter|pty"
    "terminal, port opened, no peer|Enter Enter Enter Enter Escape Escape Right Enter Enter|pty"
    "terminal, port opened, loopback plug|Enter Enter Enter Enter Escape Escape Right Enter Enter|loopback"
)

# start_pane N COMMAND: a tmux server of its own running COMMAND in an 80x25 pane.
start_pane() {
    local sock="dospc-sbench-$$-$1"; sockets+=("$sock")
    tmux -L "$sock" -f /dev/null new-session -d -s b -x 80 -y 25 "$2"
}
keys_to() {
    local sock="dospc-sbench-$$-$1"; shift
    for k in "$@"; do tmux -L "$sock" send-keys -t b "$k"; sleep 0.15; done
}
capture() { tmux -L "dospc-sbench-$$-$1" capture-pane -p -t b; }

i=0
for s in "${states[@]}"; do
    IFS='|' read -r name keys endpoint <<<"$s"
    d="$work/$i"; mkdir -p "$d/c" "$d/run"; chmod 700 "$d/run"
    start_pane "$i" "env TERM=tmux-256color LANG=C.UTF-8 XDG_RUNTIME_DIR=$d/run sh -c 'echo \$\$ > $d/pid; exec $serterm --uart=3f8=$endpoint --drive-c=$d/c'"
    i=$((i + 1))
done
# picocom and tio on one side of a socat pty pair whose other side nobody writes.
peers=(picocom tio)
for p in "${peers[@]}"; do
    d="$work/$p"; mkdir -p "$d"
    socat "pty,raw,echo=0,link=$d/a" "pty,raw,echo=0,link=$d/b" &
    echo $! >"$d/socat"
    until [ -e "$d/a" ]; do sleep 0.05; done
    case "$p" in
        picocom) cmd="picocom -q -b 115200 $d/a" ;;
        tio) cmd="tio -b 115200 $d/a" ;;
    esac
    start_pane "$p" "sh -c 'echo \$\$ > $d/pid; exec $cmd'"
done
sleep 1
i=0
for s in "${states[@]}"; do
    IFS='|' read -r name keys endpoint <<<"$s"
    # shellcheck disable=SC2086
    keys_to "$i" $keys
    i=$((i + 1))
done
sleep 2  # let each screen settle into its wait
declare -a before
i=0
for s in "${states[@]}"; do
    before[$i]=$(cpu_ns "$(cat "$work/$i/pid")")
    i=$((i + 1))
done
declare -A peer_before
for p in "${peers[@]}"; do peer_before[$p]=$(cpu_ns "$(cat "$work/$p/pid")"); done
start=$(date +%s%N)
sleep "$seconds"
elapsed=$(( $(date +%s%N) - start ))
worst=ok
i=0
for s in "${states[@]}"; do
    IFS='|' read -r name keys endpoint <<<"$s"
    cpu_row "serterm: $name" "$(cat "$work/$i/pid")" "${before[i]}" "$elapsed" || worst=fail
    i=$((i + 1))
done
for p in "${peers[@]}"; do
    after=$(cpu_ns "$(cat "$work/$p/pid")")
    pct=$(awk -v a="$after" -v b="${peer_before[$p]}" -v ns="$elapsed" \
        'BEGIN { if (a == "-" || b == "-") print "-"; else printf "%.3f", 100 * (a - b) / ns }')
    row cpu "$p on a quiet line (for comparison)" "$pct %" "" ""
    kill "$(cat "$work/$p/socat")" 2>/dev/null || true
done

# Display: serterm under `script -f` in a pane; the size of what it wrote before and after a key.
d="$work/display"; mkdir -p "$d/c" "$d/run"; chmod 700 "$d/run"
start_pane display "env TERM=tmux-256color LANG=C.UTF-8 XDG_RUNTIME_DIR=$d/run script -q -f -c 'echo \$\$ > $d/pid; exec $serterm --uart=3f8=loopback --drive-c=$d/c' $d/typescript"
settled_size() {
    # The size once it has stopped growing for half a second.
    local last=-1 now
    while true; do
        now=$(stat -c %s "$d/typescript" 2>/dev/null || echo 0)
        [ "$now" = "$last" ] && break
        last=$now; sleep 0.5
    done
    echo "$now"
}
until capture display | grep -q 'Baud Rate:'; do sleep 0.05; done
first=$(settled_size)
keys_to display Right
moved=$(settled_size)
keys_to display Left
back=$(settled_size)
tmux -L "dospc-sbench-$$-display" resize-window -t b -x 80 -y 26
repaint1=$(settled_size)
tmux -L "dospc-sbench-$$-display" resize-window -t b -x 80 -y 25
repaint2=$(settled_size)
# The program under script(1) would outlive the pane: it ends first, then script with it.
end_processes "$(cat "$d/pid")"
row display "serterm: menu bar moved one item (Right)" "$((moved - first)) B" "first screen $first B" ""
row display "serterm: menu bar moved back (Left)" "$((back - moved)) B" "" ""
row display "serterm: full repaint (terminal resized)" "$((repaint1 - back)) B" "and back: $((repaint2 - repaint1)) B" ""

# Time to the first drawn screen: headless, a key script whose first step is a snapshot; and in
# tmux, from the command to the first capture of the pane that shows the settings line.
d="$work/first"; mkdir -p "$d/c" "$d/snap" "$d/run"; chmod 700 "$d/run"
echo "snap first" >"$d/keys"
t0=$(date +%s%N)
XDG_RUNTIME_DIR="$d/run" "$serterm" --display=headless --clock=virtual --drive-c="$d/c" \
    --keys="$d/keys" --snap-dir="$d/snap" &
while [ ! -e "$d/snap/first.txt" ]; do sleep 0.001; done
t1=$(date +%s%N)
wait
start_pane first "env TERM=tmux-256color LANG=C.UTF-8 XDG_RUNTIME_DIR=$d/run sh"
sleep 0.3
t2=$(date +%s%N)
tmux -L "dospc-sbench-$$-first" send-keys -t b "exec $serterm --drive-c=$d/c" Enter
until capture first | grep -q 'Baud Rate:'; do sleep 0.005; done
t3=$(date +%s%N)
row first "serterm: first screen, headless snapshot" "$(( (t1 - t0) / 1000000 )) ms" "" ""
row first "serterm: first screen, in tmux" "$(( (t3 - t2) / 1000000 )) ms" "" ""
[ "$worst" = ok ]
