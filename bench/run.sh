#!/usr/bin/env bash
# Measures the helper against the tools a user could use instead, on fixture
# data built from fixed seeds, and prints each row as a ratio with its goal.
# Helper and baseline runs alternate; each figure is the median of
# QL_BENCH_REPS runs (default 3). Needs a Release build (made here in
# build-bench, or QL_BENCH_BUILD_DIR), zip, sed, openssl, curl, /usr/bin/time.
# The fixture data (about 1 GiB) lives in a temporary folder removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=${QL_BENCH_REPS:-3}
build_dir=$(realpath -m "${QL_BENCH_BUILD_DIR:-build-bench}")
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

echo "Building the Release bench targets in $build_dir..."
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" > /dev/null
cmake --build "$build_dir" --target bench_fixtures bench_helper ql_reference_crash_service_run > /dev/null
helper="$build_dir/bench/bench_helper"
service="$build_dir/tests/upload/reference_service/ql_reference_crash_service_run"

work=$(mktemp -d "${TMPDIR:-/tmp}/ql-bench-XXXXXX")
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Own HOME, settings and crash root: nothing of the user's is read or written.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME/Tolvark" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QL_CRASH_ROOT="$work/crashes" QT_QPA_PLATFORM=offscreen LC_ALL=C
mkdir -p "$QL_CRASH_ROOT"

echo "Building the fixture data in $work..."
"$build_dir/bench/bench_fixtures" "$work"

secret=$(head -c 48 /dev/urandom | base64 | tr -d '\n')
QL_REFERENCE_SERVICE_SECRET="$secret" "$service" > "$work/service.txt" 2>&1 &
service_pid=$!
for _ in $(seq 1 50); do
    grep -q serviceUrl "$work/service.txt" 2> /dev/null && break
    sleep 0.1
done
service_url=$(sed -n 's/^crashReporter\/serviceUrl = //p' "$work/service.txt")
printf '[crashReporter]\nserviceUrl=%s\nappSecret=%s\n' "$service_url" "$secret" \
    > "$XDG_CONFIG_HOME/Tolvark/Quorlane.conf"

# The three text rules of the redaction, for sed (POSIX classes in C locale
# match what the helper's \s and \b match).
sed_rules=(
    -e 's#(authorization[[:space:]]*[:=][[:space:]]*)(bearer[[:space:]]+)?[A-Za-z0-9._~+/=-]+#\1[redacted]#gI'
    -e 's#\bbearer[[:space:]]+[A-Za-z0-9._~+/=-]+#Bearer [redacted]#gI'
    -e 's#\b(token|password|pwd|passwordhash|secret|salt)[[:space:]]*[:=][[:space:]]*([^[:space:],;]+)#\1=[redacted]#gI'
)

# A fresh copy of a pristine crash folder (not measured).
fresh() {
    rm -rf "${QL_CRASH_ROOT:?}/$1"
    cp -r "$work/pristine/$1" "$QL_CRASH_ROOT/$1"
}
# Wall time of a command in seconds; its output is dropped.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
maximum() { printf '%s\n' "$@" | sort -g | tail -n 1; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
holds() { if awk "BEGIN { exit !($1) }"; then echo 1; else echo 0; fi; }
# row <work> <helper> <baseline> <ratio> <goal> <met: 1 or 0>
row() {
    printf '%-46s %14s %14s %9s  %-12s %s\n' "$1" "$2" "$3" "$4" "$5" "$([ "$6" = 1 ] && echo ok || echo MISSED)"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "Measuring ($reps runs each, alternated)..."

# Upload-minimal bundle of 256 MiB dump + 64 MiB log, and its peak memory.
bundle_helper=() bundle_base=() bundle_mem=()
fresh bundle
for _ in $(seq "$reps"); do
    bundle_helper+=("$(/usr/bin/time -f %M -o "$work/mem.txt" "$helper" bundle bundle)")
    bundle_mem+=("$(cat "$work/mem.txt")")
    rm -rf "$work/copy" && mkdir -p "$work/copy"
    bundle_base+=("$(seconds bash -c 'cp -r "$1/raw" "$1/analysis" "$2/" && find "$2/analysis" -type f \( -name "*.json" -o -name "*.txt" \) -exec sed -E -i "${@:3}" {} +' _ \
        "$QL_CRASH_ROOT/bundle" "$work/copy" "${sed_rules[@]}")")
done
largest_redacted=$(find "$work/pristine/bundle/analysis" -type f -printf '%s\n' | sort -g | tail -n 1)

# SHA-256 of a 70 MiB file.
hash_file="$work/pristine/send/raw/crash.dmp"
hash_mib=$(calc "$(stat -c %s "$hash_file") / 1048576")
[ "$("$helper" sha256 "$hash_file" | cut -d' ' -f1)" = "$(openssl dgst -sha256 -r "$hash_file" | cut -d' ' -f1)" ] \
    || { echo "SHA-256 differs from openssl's" >&2; exit 1; }
# Both timed without program start: the helper's own clock, openssl's time
# less that of hashing nothing.
sha_helper=() sha_base=() sha_empty=()
for _ in $(seq "$reps"); do
    sha_helper+=("$("$helper" sha256 "$hash_file" | cut -d' ' -f2)")
    sha_base+=("$(seconds openssl dgst -sha256 "$hash_file")")
    sha_empty+=("$(seconds openssl dgst -sha256 /dev/null)")
done

# Redaction of the 64 MiB log: the output must equal sed's byte for byte.
log_mib=$(calc "$(stat -c %s "$work/log64.log") / 1048576")
red_helper=() red_base=()
for _ in $(seq "$reps"); do
    red_helper+=("$("$helper" redact "$work/log64.log" "$work/redacted.helper.log")")
    red_base+=("$(seconds bash -c 'sed -E "${@:2}" "$1" > "$1.sed"' _ "$work/log64.log" "${sed_rules[@]}")")
done
redaction_same=0
cmp -s "$work/redacted.helper.log" "$work/log64.log.sed" && redaction_same=1

# Whole send of a 70 MiB dump to the loopback service.
baseline_send() {
    local dir="$QL_CRASH_ROOT/send" archive="$work/baseline.zip" sha size session token status
    rm -f "$archive"
    (cd "$dir" && zip -r -q -X "$archive" raw analysis)
    sha=$(openssl dgst -sha256 -r "$archive" | cut -d' ' -f1)
    size=$(stat -c %s "$archive")
    printf '{"artifact":{"fileName":"baseline.zip","mimeType":"application/zip","sha256":"%s","sizeBytes":%s},"appBuild":"1.1.5","crash":{"exceptionAddress":"0x0","exceptionCode":"0xC0000005","exceptionMessage":"m","exceptionType":"t","faultingModule":"Quorlane.exe","occurredAt":"2026-12-16T10:15:02.418Z","reason":"seh","signature":"s","stackPreview":"p","topFrames":[]},"installationId":"bench","locale":"fr_FR","os":"Linux","productVersion":"1.1.5"}' \
        "$sha" "$size" > "$work/payload.json"
    curl -q -s -H "Authorization: Bearer $secret" -H 'Content-Type: application/json' \
        --data-binary "@$work/payload.json" "$service_url/api/public/quorlane-crashes/challenge" > "$work/challenge.json"
    session=$(sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p' "$work/challenge.json")
    token=$(sed -n 's/.*"uploadToken":"\([^"]*\)".*/\1/p' "$work/challenge.json")
    status=$(curl -q -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $secret" \
        -F "sessionId=$session" -F "uploadToken=$token" -F "payloadJson=<$work/payload.json" \
        -F "artifact=@$archive;type=application/zip" "$service_url/api/public/quorlane-crashes/submit")
    [ "$status" = 200 ] || { echo "baseline submit answered $status" >&2; return 1; }
}
send_helper=() send_base=()
for _ in $(seq "$reps"); do
    fresh send
    send_helper+=("$("$helper" send send)")
    fresh send
    send_base+=("$(seconds baseline_send)")
done

# Start -> window shown, 64 MiB crash.log against the demo's small log.
start_big=() start_small=()
for _ in $(seq "$reps"); do
    fresh small
    start_small+=("$("$helper" window-start small 2>> "$work/helper.log")")
    fresh biglog
    start_big+=("$("$helper" window-start biglog 2>> "$work/helper.log")")
done

# Longest pause of the GUI thread during a send from the window.
stall=()
for _ in $(seq "$reps"); do
    fresh send
    stall+=("$("$helper" window-send send 2>> "$work/stalls.txt")")
done

# Export: Annuler at several moments of a 256 MiB dump + 64 MiB log export.
cancel=()
for delay in 50 400 1200 2500 4000 6000; do
    mkdir -p "$work/export"
    latency=$("$helper" export-cancel bundle "$work/export" "$delay" 2>> "$work/helper.log")
    [ "$latency" -ge 0 ] && cancel+=("$latency")
    [ -d "$QL_CRASH_ROOT/bundle" ] || fresh bundle
    rm -rf "$work/export"
done

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "Load average before: $load_before, after: $load_after ($(nproc) processors)"
printf '%-46s %14s %14s %9s  %-12s %s\n' "Work" "Helper" "Baseline" "Ratio" "Goal" ""
h=$(median "${bundle_helper[@]}") b=$(median "${bundle_base[@]}") r=$(calc "$h / $b")
row "Upload-minimal bundle (256 MiB dump, 64 MiB log)" "${h} s" "${b} s" "${r}x" "<= 1.5x" "$(holds "$r <= 1.5")"
m=$(median "${bundle_mem[@]}") r=$(calc "$m * 1024 / $largest_redacted")
row "Peak memory of that bundle" "$(calc "$m / 1024") MiB" "$(calc "$largest_redacted / 1048576") MiB" "${r}x" "<= 2x" "$(holds "$r <= 2")"
h=$(calc "$hash_mib / $(median "${sha_helper[@]}")")
b=$(calc "$hash_mib / ($(median "${sha_base[@]}") - $(median "${sha_empty[@]}"))") r=$(calc "$h / $b")
row "SHA-256 of a 70 MiB file (openssl dgst)" "${h} MiB/s" "${b} MiB/s" "${r}x" ">= 0.8x" "$(holds "$r >= 0.8")"
if [ "$redaction_same" = 1 ]; then
    h=$(calc "$log_mib / $(median "${red_helper[@]}")") b=$(calc "$log_mib / $(median "${red_base[@]}")") r=$(calc "$h / $b")
    row "Redaction of a 64 MiB log (sed -E)" "${h} MiB/s" "${b} MiB/s" "${r}x" ">= 1.0x" "$(holds "$r >= 1.0")"
else
    row "Redaction of a 64 MiB log (sed -E)" "output" "differs" "-" ">= 1.0x" 0
fi
h=$(median "${send_helper[@]}") b=$(median "${send_base[@]}") r=$(calc "$h / $b")
row "Whole send, 70 MiB dump (zip+openssl+curl)" "${h} s" "${b} s" "${r}x" "<= 1.1x" "$(holds "$r <= 1.1")"
h=$(median "${start_big[@]}") b=$(median "${start_small[@]}") r=$(calc "$h - $b")
row "Start -> window, 64 MiB log (demo's log)" "${h} s" "${b} s" "+${r} s" "<= +1 s" "$(holds "$r <= 1")"
s=$(maximum "${stall[@]}")
row "Longest GUI-thread stall during a send" "${s} ms" "-" "-" "<= 100 ms" "$(holds "$s <= 100")"
if [ ${#cancel[@]} -gt 0 ]; then
    s=$(maximum "${cancel[@]}")
    row "Export: Annuler -> end shown (worst phase)" "${s} ms" "-" "-" "<= 250 ms" "$(holds "$s <= 250")"
    echo "  Annuler -> end per moment (ms): ${cancel[*]}"
fi
echo "  GUI stalls per send (ms): ${stall[*]}"
grep '^longest pause' "$work/stalls.txt" | sed 's/^/    /' || true

# --- Leaving and stopping (close, failed send, send and preview cancels) ---
# With the 64 MiB log: closing and a refused send stall the GUI thread; then
# Annuler l'envoi and the preview's Fermer at several moments of a send of
# the 256 MiB dump, from the click to the job's end. Goals: <= 100 ms stall,
# <= 250 ms cancel.
close_stall=() failed_stall=() send_stop=() preview_stall=() preview_stop=()
for _ in $(seq "$reps"); do
    fresh biglog
    close_stall+=("$("$helper" window-close biglog 2>> "$work/helper.log")")
    fresh biglog
    failed_stall+=("$("$helper" window-failed-send biglog 2>> "$work/helper.log")")
done
for delay in 100 600 1500 3000; do
    fresh bundle
    latency=$("$helper" send-cancel bundle "$delay" 2>> "$work/helper.log")
    [ "$latency" -ge 0 ] && send_stop+=("$latency")
    read -r stall ended < <("$helper" preview-cancel bundle "$delay" 2>> "$work/helper.log")
    [ "$ended" -ge 0 ] && preview_stall+=("$stall") && preview_stop+=("$ended")
done
fresh bundle
echo
s=$(maximum "${close_stall[@]}")
row "Close, 64 MiB log: GUI stall" "${s} ms" "-" "-" "<= 100 ms" "$(holds "$s <= 100")"
s=$(maximum "${failed_stall[@]}")
row "Refused send, 64 MiB log: GUI stall" "${s} ms" "-" "-" "<= 100 ms" "$(holds "$s <= 100")"
if [ ${#send_stop[@]} -gt 0 ]; then
    s=$(maximum "${send_stop[@]}")
    row "Annuler l'envoi -> send ended (worst)" "${s} ms" "-" "-" "<= 250 ms" "$(holds "$s <= 250")"
    echo "  Annuler l'envoi -> end per moment (ms): ${send_stop[*]}"
fi
if [ ${#preview_stop[@]} -gt 0 ]; then
    s=$(maximum "${preview_stall[@]}")
    row "Preview Fermer: GUI stall (worst)" "${s} ms" "-" "-" "<= 100 ms" "$(holds "$s <= 100")"
    s=$(maximum "${preview_stop[@]}")
    row "Preview Fermer -> job ended (worst)" "${s} ms" "-" "-" "<= 250 ms" "$(holds "$s <= 250")"
fi
