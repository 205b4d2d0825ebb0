#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over every translation unit of
# the dev tree (its compile_commands.json), our sources only; prints each
# finding once. The dev tree is compiled by g++, so clang is told to pass
# over the g++-only warning flags.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
db=build/dev
[ -f "$db/compile_commands.json" ] || { echo "configure the dev tree first (./dev.sh build dev)" >&2; exit 2; }
python3 - "$db/compile_commands.json" "$(pwd)" <<'PY' |
import json, re, sys
root = sys.argv[2].rstrip('/') + '/'
ours = re.compile(r'(platform|standins|foundation|net|media|business|sdk|demo|examples|tests/support)/')
seen = set()
for entry in json.load(open(sys.argv[1])):
    f = entry['file']
    if f.startswith(root) and ours.match(f[len(root):]) and f not in seen:
        seen.add(f)
        print(f)
PY
  xargs -r -P "$JOBS" -n 4 clang-tidy-14 -p "$db" --quiet \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-ignored-optimization-argument 2>/dev/null |
  grep -E '^/.*: (warning|error): ' | sort -u
