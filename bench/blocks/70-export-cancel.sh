# Export: Annuler at several moments of a 256 MiB dump + 64 MiB log export.
block "export-cancel"
fresh bundle
cancel=()
for delay in 50 400 1200 2500 4000 6000; do
    mkdir -p "$work/export"
    latency=$("$helper" export-cancel bundle "$work/export" "$delay" 2>> "$work/helper.log")
    [ "$latency" -ge 0 ] && cancel+=("$latency")
    [ -d "$QL_CRASH_ROOT/bundle" ] || fresh bundle
    rm -rf "$work/export"
done
row "Export: Annuler -> end shown (worst phase)" ms max 250 "${cancel[*]}"
note "Annuler -> end per moment (ms): ${cancel[*]}"
