#!/usr/bin/env bash
# `ostrelc` on scripts of 3000 and 5000 lines against `gcc -fsyntax-only` on C of the same shape
# and size (the same declarations, tasks as functions, the same branches, loops and calls), in
# the same run: whole processes, median of RUNS (default 15) alternating runs. Prints both
# medians in ms and their ratio (ostrelc / gcc; lower is better).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${OSTREL_BIN_DIR:-$root/build/bin}"
runs="${RUNS:-15}"
[ -x "$bin/ostrelc" ] || { echo "missing $bin/ostrelc (build first)" >&2; exit 2; }
command -v gcc >/dev/null || { echo "gcc is needed for the peer measurement" >&2; exit 2; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# One block of each language: a task (a function in C) with a read, a call, branches and a loop.
# Both grow by the same number of lines per block.
script_of() {
  local lines=$1 k=0
  printf 'telemetry float tank_level;\nint level_raw; int pump_state; int i;\nfloat history[16];\n'
  printf 'function scaled(int raw) { return scale(raw, 0, 0.0, 4095, 100.0); }\n'
  while [ $((4 + (k + 1) * 12)) -le "$lines" ]; do
    cat <<EOF
task {
  level_raw = ain[$((k % 8))];
  tank_level = scaled(level_raw);
  history[i % 16] = tank_level;
  if (level_raw > 850 && pump_state == 1) {
    set_output($((k % 8)), 0); pump_state = 0;
  } else if (level_raw < 150) {
    set_output($((k % 8)), 1); pump_state = 1;
  }
  for (i = 0; i < 4; i++) { history[i] = history[i] + 1.5; }
  delay($((100 + k)));
}
EOF
    k=$((k + 1))
  done
}

c_of() {
  local lines=$1 k=0
  printf 'float tank_level;\nint level_raw; int pump_state; int i; int ain[8];\nfloat history[16];\n'
  printf 'float scale(int, int, float, int, float); void set_output(int, int); void delay(int);\n'
  printf 'float scaled(int raw) { return scale(raw, 0, 0.0, 4095, 100.0); }\n'
  while [ $((5 + (k + 1) * 12)) -le "$lines" ]; do
    cat <<EOF
void task_$k(void) {
  level_raw = ain[$((k % 8))];
  tank_level = scaled(level_raw);
  history[i % 16] = tank_level;
  if (level_raw > 850 && pump_state == 1) {
    set_output($((k % 8)), 0); pump_state = 0;
  } else if (level_raw < 150) {
    set_output($((k % 8)), 1); pump_state = 1;
  }
  for (i = 0; i < 4; i++) { history[i] = history[i] + 1.5; }
  delay($((100 + k)));
}
EOF
    k=$((k + 1))
  done
}

# `--write-script N` / `--write-c N`: one generated input on standard output, to look at.
case "${1:-}" in
  --write-script) script_of "$2"; exit 0 ;;
  --write-c) c_of "$2"; exit 0 ;;
esac

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms_of() { local s; s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; echo $(( ($(date +%s%N) - s) / 1000 )); }

printf '%-7s %12s %12s %8s\n' lines ostrelc_ms gcc_ms ratio
for lines in 3000 5000; do
  script_of "$lines" >"$tmp/s.osc"
  c_of "$lines" >"$tmp/s.c"
  # The script must compile to the end: an error with a line (syntax, names, types) would end
  # the compile early and flatter it. Errors found after the whole program (line -1: the
  # program memory of so long a script) are fine.
  if "$bin/ostrelc" "$tmp/s.osc" | grep -v ':-1: ' | grep -q ':[0-9]*: '; then
    echo "the generated script does not compile" >&2; exit 1
  fi
  gcc -fsyntax-only "$tmp/s.c" || { echo "the generated C does not parse" >&2; exit 1; }
  : >"$tmp/o"; : >"$tmp/g"
  for _ in $(seq "$runs"); do
    ms_of "$bin/ostrelc" "$tmp/s.osc" >>"$tmp/o"
    ms_of gcc -fsyntax-only "$tmp/s.c" >>"$tmp/g"
  done
  o="$(median <"$tmp/o")"; g="$(median <"$tmp/g")"
  awk -v l="$lines" -v o="$o" -v g="$g" \
    'BEGIN { printf "%-7s %12.1f %12.1f %8.2f\n", l, o / 1000, g / 1000, o / g }'
done
