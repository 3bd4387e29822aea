# Streamed redaction of long runs of blank lines after key words and
# separators, which the stream keeps together with the line before them: the
# same shape with runs twice as long must take about twice the time (linear),
# where a rescan of the run for every new line takes four times as long. A run
# that does not end within two minutes gives no result (missed).
block "blank runs"
blank_short=() blank_long=()
for n in 524288 1048576; do
    awk -v runs=16 -v n="$n" 'BEGIN { for (b = 0; b < runs; b++) {
        print (b % 2 ? "token:" : "request password")
        for (i = 0; i < n; i++) print ""
        print "value " b } }' > "$work/blank-runs-$((n / 524288)).log"
done
for _ in $(seq "$reps"); do
    if t1=$(timeout 120 "$helper" redact "$work/blank-runs-1.log" "$work/blank-runs.out") \
        && t2=$(timeout 120 "$helper" redact "$work/blank-runs-2.log" "$work/blank-runs.out"); then
        blank_short+=("$t1") blank_long+=("$t2")
    fi
done
row "Redaction, blank runs doubled (8 -> 16 MiB)" s le 3 "${blank_long[*]}" "${blank_short[*]}"
rm -f "$work"/blank-runs-*.log "$work/blank-runs.out"
