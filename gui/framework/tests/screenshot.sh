#!/usr/bin/env bash
# The framework's screenshot test: runs the demonstration sheet under a
# virtual X display and keeps its PNG under the build folder.
set -euo pipefail
demo=$1
out=$2
if ! command -v xvfb-run >/dev/null; then
  echo "SKIP: xvfb-run is not installed (scripts/deps installs xvfb)"
  exit 77
fi
# The X platform's D-Bus connection leaves a buffer behind at exit, which a
# sanitizer build would report as the program's own leak.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -p "$(dirname "$out")"
rm -f "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$demo" "$out"
test -s "$out"
echo "kept $out"
