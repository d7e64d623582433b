#!/usr/bin/env bash
# Runs a command with DISPLAY naming an X server: the caller's, or one Xvfb started here for the
# whole command and stopped after it. Every test that draws shares that one server.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
ready=$(mktemp)
trap 'rm -f "$ready"' EXIT
# -displayfd picks a free display number and writes it once the server accepts clients. The
# default limit of 256 clients is within reach of a full parallel test run (every Qt and GL
# program holds connections), and a client past it cannot open the display at all.
# -noreset: by default the server resets whenever its last client leaves and closes the
# connections that arrive meanwhile; a test program starting just then cannot open the display
# (Qt aborts at once), which a parallel run with tests that draw and tests that don't hits.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -maxclients 2048 -noreset 3>"$ready" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$ready"' EXIT
for _ in $(seq 1 100); do
  [ -s "$ready" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$ready" ] || { echo "Xvfb did not become ready" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$ready")"
"$@"
