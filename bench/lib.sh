# Shared by the bench scripts that measure a program from outside in tmux panes: a scratch
# folder, the tmux servers to stop at the end, the clock tick, and the row printer.
#   ROW_FORMAT: printf format of a row for a person (what, figure, compared with, verdict).
work=$(mktemp -d)
sockets=()
cleanup() {
    for s in "${sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null || true; done
    # A program run under script(1) outlives its pane: end whatever still runs on our folder.
    pkill -f -- "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
tick=$(getconf CLK_TCK)
# With BENCH_ROWS=1 each figure is one line "row|SECTION|WHAT|FIGURE|COMPARED WITH|VERDICT".
row() {
    if [ "${BENCH_ROWS:-}" = 1 ]; then
        echo "row|$1|$2|$3|$4|$5"
    else
        # shellcheck disable=SC2059
        printf "$ROW_FORMAT" "$2" "$3" "$4" "$5"
    fi
}
