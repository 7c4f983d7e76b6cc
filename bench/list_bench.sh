#!/usr/bin/env bash
# Start-up cost of a command that touches no image: `tallowick list projects` in
# a workspace of 200 projects, against `ffmpeg -version` alone (the FFmpeg gate
# runs that probe on every command). Prints hyperfine's table and the ratio of
# the two means (aim: below 1.3).
#
# Usage: bench/list_bench.sh [path/to/tallowick]   (default: an optimised build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=${1:-}
if [[ -z "$binary" ]]; then
  build="$root/build/release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWICK_TESTS=OFF >/dev/null
  cmake --build "$build" --target tallowick >/dev/null
  binary="$build/tallowick"
fi
binary=$(realpath "$binary")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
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
