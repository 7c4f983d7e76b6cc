#!/usr/bin/env bash
# Start-up cost of a command that touches no image: `tallowick list projects` in
# a workspace of 200 projects, against `ffmpeg -version` alone (the FFmpeg gate
# runs that probe on every command). Prints hyperfine's table and the ratio of
# the two means (aim: below 1.3).
#
# Usage: bench/list_bench.sh [path/to/tallowick]   (default: an optimised build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
mkdir -p "$HOME" "$scratch/work"
cd "$scratch/work"
for i in $(seq -w 1 200); do
  "$binary" new-project "project-$i" >/dev/null
done
[[ $("$binary" list projects | wc -l) -eq 201 ]] || { echo "workspace set-up failed" >&2; exit 1; }

hyperfine --warmup 5 --min-runs 40 -N --export-json "$scratch/result.json" \
  "$binary list projects" "ffmpeg -version"
python3 - "$scratch/result.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(f"tallowick list projects / ffmpeg -version = {r[0]['mean'] / r[1]['mean']:.2f}")
PY
