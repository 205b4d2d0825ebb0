#!/usr/bin/env bash
# Runs one libFuzzer target over its committed seeds, then over a bounded
# number of new inputs. New corpus entries go to a scratch folder, never into
# the source tree.
set -euo pipefail
exe=$1 seeds=$2 runs=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ ! -d "$seeds" ]; then
  echo "run_fuzz.sh: seed folder $seeds is missing" >&2
  exit 2
fi
args=("$scratch" "$seeds")
"$exe" -runs="$runs" -max_total_time=120 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${args[@]}"
