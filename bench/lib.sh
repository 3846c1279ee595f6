# Shared by the bench scripts that measure a program from outside in tmux panes: a scratch
# folder, the tmux servers to stop at the end, the CPU clock, and the row printer.
#   ROW_FORMAT: printf format of a row for a person (what, figure, compared with, verdict).
#   build: the build folder (its cpu_time reads the CPU clock of another process).
work=$(mktemp -d)
sockets=()
# Every process started from here carries this script's mark in its environment, also those
# that leave the process tree (a program under script(1) outlives its tmux pane), so the end
# can find what is left. Marks add up: a script run by another carries both.
export DOSPC_BENCH_MARKS="${DOSPC_BENCH_MARKS:-}[$work]"

# left_running [MARK]: the processes that carry MARK (default this script's), other than this
# script and what it runs now.
left_running() {
    local mark=${1:-[$work]} found tree
    # grep says 2 for the processes that ended while it read: not a fault here.
    found=$({ grep -lzF -- "$mark" /proc/[0-9]*/environ 2>/dev/null || true; } | cut -d/ -f3)
    # The tree after the search, so that the search's own processes are gone from both.
    tree=$(ps -e -o pid=,ppid=)
    [ -n "$found" ] || return 0
    awk -v self=$$ -v tree="$tree" '
        BEGIN { n = split(tree, lines, "\n")
                for (i = 1; i <= n; i++) { split(lines[i], f, " "); parent[f[1]] = f[2] } }
        !($1 in parent) { next }
        { p = $1; ours = 0
          while (p != "" && p > 1) { if (p == self) { ours = 1; break }; p = parent[p] }
          if (!ours) print $1 }' <<<"$found"
}

# end_processes PID…: SIGTERM (the programs end cleanly on it), then SIGKILL for what is still
# there after two seconds.
end_processes() {
    [ $# -gt 0 ] || return 0
    kill -TERM "$@" 2>/dev/null || true
    local i
    for i in $(seq 20); do
        kill -0 "$@" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$@" 2>/dev/null || true
}

cleanup() {
    for s in "${sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null || true; done
    local left
    left=$(left_running | paste -sd,)
    if [ -n "$left" ]; then
        echo "$(basename "$0"): ending what it left running:" >&2
        ps -o pid=,args= -p "$left" >&2 || true
        # shellcheck disable=SC2046
        end_processes $(tr , ' ' <<<"$left")
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# cpu_ns PID: the CPU time the process has used so far, in nanoseconds; "-" once it is gone.
cpu_ns() { "$build/cpu_time" "$1"; }

# cpu_row WHAT PID BEFORE_NS ELAPSED_NS: the row of one waiting state, its CPU over the window
# against the limit (per cent of one core); false when over it or when the program is gone.
cpu_row() {
    local what=$1 after pct verdict
    after=$(cpu_ns "$2")
    if [ "$after" = - ] || [ "$3" = - ]; then
        row cpu "$what" "-" "< $limit % of a core" "ended early"
        return 1
    fi
    pct=$(awk -v t=$((after - $3)) -v ns="$4" 'BEGIN { printf "%.3f", 100 * t / ns }')
    verdict=$(awk -v p="$pct" -v l="$limit" 'BEGIN { print (p < l) ? "under" : "OVER" }')
    row cpu "$what" "$pct %" "< $limit % of a core" "$verdict"
    [ "$verdict" = under ]
}

# With BENCH_ROWS=1 each figure is one line "row|SECTION|WHAT|FIGURE|COMPARED WITH|VERDICT".
row() {
    if [ "${BENCH_ROWS:-}" = 1 ]; then
        echo "row|$1|$2|$3|$4|$5"
    else
        # shellcheck disable=SC2059
        printf "$ROW_FORMAT" "$2" "$3" "$4" "$5"
    fi
}
