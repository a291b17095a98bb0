#!/usr/bin/env bash
# Runs a test program that opens windows: on the current display, or on a virtual one (Xvfb)
# when there is none.
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1920x1600x24 -noreset" "$@"
