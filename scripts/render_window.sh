#!/bin/sh
# Renders the helper window (found and missing report, light and dark
# palette), the window as it opens on a 1366 x 768 screen, the "what is sent"
# view, a send in progress and the export dialog's done state to PNG files
# under an X virtual framebuffer.
# Usage: scripts/render_window.sh [output folder]   (default: docs/images)
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-"$source_dir/build"}
out_dir=${1:-"$source_dir/docs/images"}

cmake --build "$build_dir" --target ql_render_window ql_render_export_dialog
mkdir -p "$out_dir"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build_dir/tests/app/ql_render_window" "$out_dir"
xvfb-run -a -s "-screen 0 1366x768x24" \
    "$build_dir/tests/app/ql_render_window" "$out_dir" --screen
xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build_dir/tests/app/ql_render_window" "$out_dir" --sending
xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build_dir/tests/app/ql_render_export_dialog" "$out_dir/export_dialog_done.png"
