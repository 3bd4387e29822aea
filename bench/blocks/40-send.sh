# Whole send of a 70 MiB dump to the loopback service, against zip, openssl
# and curl doing the same exchange.
block "send"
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
row "Whole send, 70 MiB dump (zip+openssl+curl)" s le 1.1 "${send_helper[*]}" "${send_base[*]}"
