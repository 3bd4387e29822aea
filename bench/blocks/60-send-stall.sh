# Longest pause of the GUI thread during a send from the window.
block "send-stall"
stall=()
for _ in $(seq "$reps"); do
    fresh send
    stall+=("$("$helper" window-send send 2>> "$work/stalls.txt")")
done
row "Longest GUI-thread stall during a send" ms max 100 "${stall[*]}"
note "GUI stalls per send (ms): ${stall[*]}"
while read -r line; do note "  $line"; done < <(grep '^longest pause' "$work/stalls.txt" || true)
