#!/usr/bin/env bash
# Times scripts/run from the command to the main window on screen, when nothing changed
# since the previous run (the first run below builds and is not counted). Each run's
# window is then closed by ending its process, which ends the demo service with it.
# Usage: bench/startup/run_second_start.sh [RUNS]   (needs Xvfb and xdotool)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
runs="${1:-5}"
title="澈渊知识库 2.0 demo"
for n in $(seq 140 170); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=":$n"
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done

# Starts scripts/run, waits for its window, prints the seconds taken, closes the window.
one_run() {
  local start end window pid
  start=$(date +%s.%N)
  local log
  log="$(mktemp)"
  "$root/scripts/run" >"$log" 2>&1 &
  local run=$!
  window=""
  for _ in $(seq 1 6000); do
    window="$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n1 || true)"
    [ -n "$window" ] && break
    kill -0 "$run" 2>/dev/null || { echo "scripts/run ended without a window:" >&2; cat "$log" >&2; return 1; }
    sleep 0.02
  done
  end=$(date +%s.%N)
  pid="$(xdotool getwindowpid "$window")"
  kill "$pid"
  wait "$run" || true
  rm -f "$log"
  echo "$start $end" | awk '{printf "%.2f\n", $2 - $1}'
}

one_run >/dev/null   # builds when needed; not counted
for i in $(seq 1 "$runs"); do echo "second start $i: $(one_run) s"; done
