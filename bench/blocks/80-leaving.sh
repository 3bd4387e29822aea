# Leaving and stopping: with the 64 MiB log, closing and a refused send
# stall the GUI thread; then "Annuler l'envoi" and the preview's Fermer at
# several moments of a send of the 256 MiB dump, from the click to the job's
# end. Goals: <= 100 ms stall, <= 250 ms cancel.
block "leaving and stopping"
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
row "Close, 64 MiB log: GUI stall" ms max 100 "${close_stall[*]}"
row "Refused send, 64 MiB log: GUI stall" ms max 100 "${failed_stall[*]}"
row "Annuler l'envoi -> send ended (worst moment)" ms max 250 "${send_stop[*]}"
row "Preview Fermer: GUI stall (worst moment)" ms max 100 "${preview_stall[*]}"
row "Preview Fermer -> job ended (worst moment)" ms max 250 "${preview_stop[*]}"
note "Annuler l'envoi -> end per moment (ms): ${send_stop[*]}"
