#!/usr/bin/env bash
# Runs a Windows test program that opens windows under Wine with an X server
# of its own: Wine's X11 driver needs a display for top-level windows.
#
#   with_display.sh WINE_RUN PROGRAM.exe [ARGS...]
set -euo pipefail
wine_run="$1"
shift
export QUORVEL_WINE_DISPLAY=keep
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$wine_run" "$@"
