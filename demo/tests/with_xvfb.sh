#!/bin/sh
# Runs "$@" on an X display of its own (Xvfb, 1920x1080x24 at 96 dpi, the
# resolution the form's pixel sizes were laid out for), so that tests
# running side by side never share or race for a display number.
set -u
numfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -dpi 96 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
xvfb=$!
i=0
while [ ! -s "$numfile" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
if [ ! -s "$numfile" ]; then
  echo "with_xvfb: Xvfb did not start" >&2; kill "$xvfb" 2>/dev/null; rm -f "$numfile"; exit 2
fi
DISPLAY=":$(head -n 1 "$numfile")"
export DISPLAY
rm -f "$numfile"
"$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $rc
