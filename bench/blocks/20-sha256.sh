# SHA-256 of a 70 MiB file, both timed without program start: the helper's
# own clock, openssl's time less that of hashing nothing.
block "sha256"
hash_file="$work/pristine/send/raw/crash.dmp"
hash_mib=$(calc "$(stat -c %s "$hash_file") / 1048576")
[ "$("$helper" sha256 "$hash_file" | cut -d' ' -f1)" = "$(openssl dgst -sha256 -r "$hash_file" | cut -d' ' -f1)" ] \
    || { echo "SHA-256 differs from openssl's" >&2; exit 1; }
sha_helper=() sha_base=()
for _ in $(seq "$reps"); do
    sha_helper+=("$(calc "$hash_mib / $("$helper" sha256 "$hash_file" | cut -d' ' -f2)")")
    t=$(seconds openssl dgst -sha256 "$hash_file")
    empty=$(seconds openssl dgst -sha256 /dev/null)
    sha_base+=("$(calc "$hash_mib / ($t - $empty)")")
done
row "SHA-256 of a 70 MiB file (openssl dgst)" MiB/s ge 0.8 "${sha_helper[*]}" "${sha_base[*]}"
