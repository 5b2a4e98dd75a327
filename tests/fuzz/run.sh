#!/usr/bin/env bash
# Runs every fuzz target (one per folder of corpus/) for a while over a copy of its seed corpus;
# fails on a finding.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-30}
root=$(cd "$(dirname "$0")" && pwd)
for corpus in "$root"/corpus/*/; do
  target=fuzz_$(basename "$corpus")
  work=$(mktemp -d)
  log=$(mktemp)
  cp "$corpus"* "$work"/
  echo "== $target: ${seconds}s"
  set +e
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/" "$work" >"$log" 2>&1
  status=$?
  set -e
  tail -n 12 "$log"
  rm -rf "$work" "$log"
  if [ "$status" -ne 0 ]; then echo "$target found a fault"; exit "$status"; fi
done
