#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs them one after the other.
#   scripts/fuzz.sh [seconds] [target...]   every (or the named) target for seconds each (600)
#   scripts/fuzz.sh --smoke                 every target for 5 s on its seed corpus
# A run grows the working corpus in build-fuzz/fuzz-corpus/<target> (seeded from
# fuzz/corpus/<target>); crashes, leaks and timeouts land in build-fuzz/fuzz-findings/<target>.
# Prints per target: runs, execs/s, coverage, corpus size and findings; exits 1 on a finding.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${CLIMORA_FUZZ_BUILD:-$here/build-fuzz}"
all_targets=(modbus_rtu modbus_tcp ydn templates ini web datetime api)

smoke=0
seconds=600
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  seconds=5
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCLIMORA_FUZZ=ON -DCLIMORA_BUILD_TESTS=OFF -DCLIMORA_BUILD_BENCH=OFF >/dev/null
if ! cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >"$build/fuzz-build.log" 2>&1; then
  tail -30 "$build/fuzz-build.log" >&2
  echo "The fuzz targets did not build (log: $build/fuzz-build.log)" >&2
  exit 2
fi

# Leaks are findings too; Qt's own caches are allocated once and never freed, so only leaks
# that grow per input count (libFuzzer checks each input that allocates more than it frees).
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

failed=()
printf '%-11s %6s %12s %9s %6s %7s %8s  %s\n' target seconds runs exec/s cov corpus new findings
for t in "${targets[@]}"; do
  findings="$build/fuzz-findings/$t"
  mkdir -p "$findings"
  if [ $smoke = 1 ]; then
    corpus="$(mktemp -d)"
  else
    corpus="$build/fuzz-corpus/$t"
    mkdir -p "$corpus"
  fi
  log="$build/fuzz-$t.log"
  rc=0
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$here/fuzz/corpus/$t" \
    </dev/null >"$log" 2>&1 || rc=$?
  [ $smoke = 1 ] && rm -rf "$corpus"
  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  last="$(grep -E '^#[0-9]+' "$log" | tail -1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$last")"
  found="none"
  if [ $rc -ne 0 ]; then
    found="$(grep -m1 -E 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error' "$log" \
      || echo "exit $rc")"
    failed+=("$t")
  fi
  printf '%-11s %6s %12s %9s %6s %7s %8s  %s\n' "$t" "$seconds" "$(stat number_of_executed_units)" \
    "$(stat average_exec_per_sec)" "${cov:-?}" "${corp:-?}" "$(stat new_units_added)" "$found"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Findings in: ${failed[*]} (logs in $build/fuzz-<target>.log, inputs in $build/fuzz-findings/)" >&2
  exit 1
fi
