#!/usr/bin/env bash
# What an idle window costs: starts a program on a virtual display with a fresh home, leaves it
# alone to settle, then counts its CPU time over a window of seconds (from /proc) and its
# message-thread wake-ups (poll calls, by strace).
#
#   tools/idle-cpu.sh [seconds] -- program [args...]
#   e.g. tools/idle-cpu.sh 30 -- build/tools/idleprobe/dov_idle_probe bare
#        tools/idle-cpu.sh 30 -- build/DOV_artefacts/Release/Standalone/DOV
set -euo pipefail

seconds=30
if [ "${1:-}" != "--" ]; then seconds="$1"; shift; fi
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: $0 [seconds] -- program [args...]" >&2; exit 2; }

home="$(mktemp -d)"
display=":$((70 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
cleanup() { kill "${pid:-}" "$xvfb" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"; }
trap cleanup EXIT
sleep 1

HOME="$home" DISPLAY="$display" "$@" >/dev/null 2>&1 & pid=$!
sleep 8  # window up, first paint, key detection of the first kick done

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks); sleep "$seconds"; after=$(ticks)
used=$((after - before))
awk -v t="$used" -v s="$seconds" -v hz="$hz" \
  'BEGIN { printf "cpu: %d ticks in %d s = %.2f %% of a core\n", t, s, 100 * t / (s * hz) }'

if command -v strace >/dev/null; then
  timeout -s INT 10 strace -c -f -p "$pid" -o "$home/strace.txt" >/dev/null 2>&1 || true
  awk '$NF ~ /^(poll|ppoll|write|writev|recvmsg|read)$/ { printf "%s: %d calls in 10 s\n", $NF, $4 }' "$home/strace.txt"
fi
