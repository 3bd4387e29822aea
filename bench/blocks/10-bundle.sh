# Upload-minimal bundle of a 256 MiB dump + 64 MiB log, and its peak memory.
# Baseline: the same files copied with cp -r, and the redacted text files
# scanned once for the rules' key words (grep -F), which is the least a
# redacting copy has to read.
block "bundle"
bundle_helper=() bundle_base=() bundle_mem=()
fresh bundle
for _ in $(seq "$reps"); do
    bundle_helper+=("$(/usr/bin/time -f %M -o "$work/mem.txt" "$helper" bundle bundle)")
    bundle_mem+=("$(cat "$work/mem.txt")")
    rm -rf "$work/copy" && mkdir -p "$work/copy"
    bundle_base+=("$(seconds bash -c 'cp -r "$1/raw" "$1/analysis" "$2/" \
        && find "$2/analysis" -type f \( -name "*.json" -o -name "*.txt" \) -exec grep -F -c -i "${@:3}" {} +' _ \
        "$QL_CRASH_ROOT/bundle" "$work/copy" "${scan_words[@]}")")
done
largest_redacted=$(find "$work/pristine/bundle/analysis" -type f -printf '%s\n' | sort -g | tail -n 1)
row "Upload-minimal bundle (cp -r + grep -F scan)" s le 1.5 "${bundle_helper[*]}" "${bundle_base[*]}"
bundle_mib=()
for m in "${bundle_mem[@]}"; do bundle_mib+=("$(calc "$m / 1024")"); done
row "Peak memory of that bundle (largest text file)" MiB le 2 "${bundle_mib[*]}" \
    "$(calc "$largest_redacted / 1048576")"
