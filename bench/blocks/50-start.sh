# Start of the real program under the private X server, timed from X events
# (bench_xstart): the window mapped and first painted, against a bare Qt
# window (a QWidget and a label, same compiler, flags and Qt), each run pinned
# to the same processors ($bench_cpus), the three programs alternated. Then
# the peak memory of a start with a 64 MiB crash.log through to a close
# requested as a window manager does, against its peak at the first paint.
block "start"
xstart=(taskset -c "$bench_cpus" "$build_dir/bench/bench_xstart")
helper_program="$build_dir/bin/QuorlaneCrashHelper"
bare_program="$build_dir/bench/bench_bare_window"
bare_map=() bare_paint=() small_map=() small_paint=() big_map=() big_paint=()
run_start() {
    QT_QPA_PLATFORM=xcb "${xstart[@]}" "$@" 2>> "$work/helper.log"
}
for _ in $(seq "$start_reps"); do
    read -r m p _ <<< "$(run_start -- "$bare_program")"
    bare_map+=("$m") bare_paint+=("$p")
    fresh small
    read -r m p _ <<< "$(run_start -- "$helper_program" --crash-id small)"
    small_map+=("$m") small_paint+=("$p")
    fresh biglog
    read -r m p _ <<< "$(run_start -- "$helper_program" --crash-id biglog)"
    big_map+=("$m") big_paint+=("$p")
done
row "Start -> window mapped (bare QWidget + label)" s le 1.15 "${small_map[*]}" "${bare_map[*]}"
row "Start -> first paint (bare QWidget + label)" s le 1.25 "${small_paint[*]}" "${bare_paint[*]}"
row "Start -> first paint, 64 MiB log (demo's log)" s plus 0.15 "${big_paint[*]}" "${small_paint[*]}"
note "Start -> window mapped, 64 MiB log: $(median "${big_map[@]}") s against $(median "${small_map[@]}") s" \
    "with the demo's log (processors $bench_cpus)"

close_peak=() paint_peak=() close_time=()
for _ in $(seq "$reps"); do
    fresh biglog
    read -r _ _ at_paint _ took peak <<< "$(run_start --close -- "$helper_program" --crash-id biglog)"
    [ -n "${peak:-}" ] || continue
    paint_peak+=("$(calc "$at_paint / 1024")") close_time+=("$took") close_peak+=("$(calc "$peak / 1024")")
done
row "Peak memory to the close, 64 MiB log (at paint)" MiB le 2 "${close_peak[*]}" "${paint_peak[*]}"
[ ${#close_time[@]} -gt 0 ] && note "Close request -> process ended, 64 MiB log (s): ${close_time[*]}"
