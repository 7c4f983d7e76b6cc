#!/usr/bin/env bash
# Runs every case of build_bench in a process of its own (so the peak resident
# memory is the case's), and, given a second build_bench, the two in turn run
# by run, so that both sets of figures come from the same run of a machine
# whose speed may drift. Prints the median of the repetitions of each figure.
#
# Usage: bench/build_bench.sh BUILD_BENCH [OTHER_BUILD_BENCH] [REPETITIONS] [FILTER]
#   BUILD_BENCH        e.g. build/rel/bench/build_bench (built with TALLOWICK_BENCH=ON, Release)
#   OTHER_BUILD_BENCH  another build of it, e.g. one of the code before a change ("-": none)
#   REPETITIONS        runs per case and program (default 3)
#   FILTER             a --benchmark_filter expression (default: every case)
set -euo pipefail
a=$(realpath "$1")
b=${2:--}
[[ "$b" == "-" ]] || b=$(realpath "$b")
reps=${3:-3}
filter=${4:-.}

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export TALLOWICK_BENCH_DATA="$data"

cases=$("$a" --benchmark_list_tests --benchmark_filter="$filter")
printf '%-46s %-3s %10s %10s %10s\n' case program wall_ms cpu_ms peak_MiB
for c in $cases; do
  # The programs take turns, repetition by repetition, so a drift of the
  # machine's speed falls on both alike.
  declare -A rows=()
  for ((i = 0; i < reps; i++)); do
    for prog in "$a" "$b"; do
      [[ "$prog" == "-" ]] && continue
      # A short first pass makes the sources (kept in $data), so generation
      # never counts; the case then runs in a fresh process.
      "$prog" --benchmark_filter="^${c}\$" --benchmark_min_time=0.001 >/dev/null 2>&1 || true
      rows[$prog]+="$("$prog" --benchmark_filter="^${c}\$" --benchmark_min_time=0.001 \
        --benchmark_format=json 2>/dev/null)"$'\n'
    done
  done
  for prog in "$a" "$b"; do
    [[ "$prog" == "-" ]] && continue
    label=$([[ "$prog" == "$a" ]] && echo A || echo B)
    printf '%s' "${rows[$prog]}" | /usr/bin/python3 -c '
import json, statistics, sys
text = sys.stdin.read()
dec = json.JSONDecoder()
runs, i = [], 0
while i < len(text):
    if text[i].isspace():
        i += 1
        continue
    obj, i = dec.raw_decode(text, i)
    runs.extend(obj["benchmarks"])
med = lambda k: statistics.median(r[k] for r in runs)
print("%-46s %-3s %10.1f %10.1f %10.1f" % (sys.argv[1], sys.argv[2], med("real_time"),
      med("cpu_time"), med("peak_rss_MiB")))
' "$c" "$label"
  done
  unset rows
done
