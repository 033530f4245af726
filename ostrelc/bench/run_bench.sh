#!/usr/bin/env bash
# Compile-time benchmark of the ostrelC toolchain on a program close to the
# 8000-byte limit: the first compile in fresh processes, then Google Benchmark's
# warm, parse-only and cold-cache runs for each parse strategy.
#
#   ostrelc/bench/run_bench.sh [build dir] [fresh runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-${OSTREL_BUILD_DIR:-$root/build}}"
runs="${2:-15}"
bench="$build/bin/ostrelc_bench"
[ -x "$bench" ] || { echo "missing $bench (build the ostrelc_bench target)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --write-script else >"$work/else.osc"
"$bench" --write-script no-else >"$work/no-else.osc"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== first compile in a fresh process (median of $runs), ms"
printf '%-10s %-12s %10s %10s %8s\n' script strategy first second ratio
for script in else no-else; do
  for strategy in direct else-aware sll-ll ll; do
    : >"$work/first"; : >"$work/second"
    for _ in $(seq "$runs"); do
      read -r first second _ < <("$bench" --first-compile "$work/$script.osc" "$strategy")
      echo "$first" >>"$work/first"; echo "$second" >>"$work/second"
    done
    f="$(median <"$work/first")"; s="$(median <"$work/second")"
    printf '%-10s %-12s %10.2f %10.2f %8.2f\n' "$script" "$strategy" "$f" "$s" "$(echo "$f / $s" | bc -l)"
  done
done

echo
echo "== warm, parse-only and cold-cache compiles"
"$bench" --benchmark_min_time=1 --benchmark_counters_tabular=true
