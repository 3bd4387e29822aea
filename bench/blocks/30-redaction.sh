# Redaction of the 64 MiB log, against sed with the same rules (the output
# must equal sed's byte for byte) and against a scan for the rules' key words
# (grep -F -c), which reads the text once and writes nothing: near the limit.
# A plain cp of the log, which reads and writes it, is noted below the table:
# what any copy costs.
block "redaction"
log_mib=$(calc "$(stat -c %s "$work/log64.log") / 1048576")
red_helper=() red_sed=() red_scan=() red_cp=()
for _ in $(seq "$reps"); do
    red_helper+=("$(calc "$log_mib / $("$helper" redact "$work/log64.log" "$work/redacted.helper.log")")")
    red_sed+=("$(calc "$log_mib / $(seconds bash -c 'sed -E "${@:2}" "$1" > "$1.sed"' _ "$work/log64.log" "${sed_rules[@]}")")")
    red_scan+=("$(calc "$log_mib / $(seconds grep -F -c -i "${scan_words[@]}" "$work/log64.log")")")
    red_cp+=("$(calc "$log_mib / $(seconds cp "$work/log64.log" "$work/copied.log")")")
done
rm -f "$work/copied.log"
read -r cp_median cp_min cp_max <<< "$(stats "${red_cp[@]}")"
note "Redaction: cp of the same log $cp_median MiB/s ($cp_min-$cp_max); the helper at" \
    "$(calc "$(median "${red_helper[@]}") / $cp_median")x of cp's throughput"
if cmp -s "$work/redacted.helper.log" "$work/log64.log.sed"; then
    row "Redaction of a 64 MiB log (sed -E)" MiB/s ge 1.0 "${red_helper[*]}" "${red_sed[*]}"
    row "Redaction of a 64 MiB log (grep -F key words)" MiB/s ge 0.5 "${red_helper[*]}" "${red_scan[*]}"
else
    row "Redaction of a 64 MiB log: output differs from sed" MiB/s ge 1.0 ""
fi
