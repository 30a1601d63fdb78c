#!/usr/bin/env bash
# Installs what is missing, builds everything with the default preset and runs every test.
# Exits non-zero when any stage fails.
#
#   scripts/test.sh            all stages, in order
#   scripts/test.sh build ctest  only the named stages
#
# A new stage is a stage_NAME function plus its name in the stages list.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

stage_deps() {
  scripts/install-deps.sh test
}

stage_configure() {
  cmake --preset default
}

stage_build() {
  cmake --build --preset default
}

# Runs ctest with PRESET and adds its counts to the totals printed at the end.
passed_total=0
failed_total=0
run_ctest() {
  local log
  log=$(mktemp)
  local status=0
  ctest --preset "$1" -j2 --no-tests=error 2>&1 | tee "$log" || status=$?
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed_total=$((failed_total + BASH_REMATCH[1]))
    passed_total=$((passed_total + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
  return "$status"
}

# Each gtest binary once more, whole, in one process, with the environment ctest gives it:
# ctest runs every test in a process of its own, so a test that passes alone but not after the
# others of its binary (a static left set, the allocator's state, a limit not undone) shows only
# here. Each run has a time limit, as each test under ctest does.
run_whole_binaries() {
  local status=0 name limit
  for name in journal_tests posixio_tests ui_tests convert_tests; do
    local environment=()
    limit=300
    if [[ $name == ui_tests ]]; then
      environment=(QT_QPA_PLATFORM=offscreen)
      limit=600
    fi
    echo "--- $name, every test in one process"
    env "${environment[@]}" timeout --kill-after=10 "$limit" \
      build/default/tests/"$name" --gtest_brief=1 || status=$?
  done
  return "$status"
}

# Unit and widget tests two at a time; end_to_end is RUN_SERIAL, so it runs alone. Then each
# binary whole, for tests that depend on what ran before them.
stage_ctest() {
  run_ctest default
  run_whole_binaries
}

# The whole suite again with AddressSanitizer, LeakSanitizer and UBSan, stopping at the first
# report; the widget and end-to-end tests included.
stage_asan() {
  cmake --preset asan
  cmake --build --preset asan
  run_ctest asan
}

# The tests of work that runs on threads of its own (the window's open, Save and copy, the scan's
# segments, the converter's output), built with ThreadSanitizer.
stage_tsan() {
  cmake --preset tsan
  cmake --build --preset tsan
  run_ctest tsan
}

# Each libFuzzer harness of journal/ for a minute, on a copy of its seed corpus so the repository's
# stays as it is. A crash fails the stage and leaves its input in build/fuzz/artifacts/. Then the
# viewer's property test for a few minutes.
stage_fuzz() {
  cmake --preset fuzz
  cmake --build --preset fuzz
  local name
  for name in DecodeJournalFuzzer RtfWriterFuzzer TextSearchFuzzer OnDemandTextFuzzer; do
    local corpus=build/fuzz/corpus/$name dict=()
    rm -rf "$corpus"
    mkdir -p "$corpus" build/fuzz/artifacts
    cp fuzz/corpus/"$name"/* "$corpus"/
    if [[ $name == DecodeJournalFuzzer || $name == OnDemandTextFuzzer ]]; then
      dict=(-dict=fuzz/decode.dict)
    fi
    echo "--- $name"
    UBSAN_OPTIONS=print_stacktrace=1 build/fuzz/fuzz/"$name" "${dict[@]}" \
      -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix=build/fuzz/artifacts/"$name"- "$corpus"
  done
  fuzz_viewer
}

# The viewer's property test for about three minutes against the sanitized build the asan stage
# made, in runs of a minute, each with a fresh seed it prints; a failure prints its events and
# the shrunk list that still fails.
fuzz_viewer() {
  local binary=build/asan/tests/ui_tests
  if [[ ! -x $binary ]]; then
    cmake --preset asan
    cmake --build --preset asan --target ui_tests
  fi
  local end=$((SECONDS + 180))
  while ((SECONDS < end)); do
    echo "--- ViewerProperty"
    QT_QPA_PLATFORM=offscreen QUILLMERE_PROPERTY_SECONDS=60 QUILLMERE_SHRINK_SECONDS=120 \
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      LSAN_OPTIONS=suppressions="$root"/tests/lsan.supp \
      "$binary" --gtest_filter='ViewerProperty.*'
  done
}

stages=(deps configure build ctest asan tsan fuzz)

current=
on_exit() {
  local status=$?
  if ((status != 0)) && [[ -n $current ]]; then
    echo "test.sh: stage '$current' failed (exit $status)" >&2
  fi
}
trap on_exit EXIT

if (($# > 0)); then
  stages=("$@")
fi
for stage in "${stages[@]}"; do
  if ! declare -F "stage_$stage" >/dev/null; then
    echo "test.sh: no stage '$stage'" >&2
    exit 2
  fi
done

for stage in "${stages[@]}"; do
  current=$stage
  started=$SECONDS
  echo "==> $stage"
  "stage_$stage"
  echo "<== $stage passed in $((SECONDS - started))s"
done
current=
echo "test.sh: all stages passed: ${stages[*]}"
if ((passed_total + failed_total > 0)); then
  echo "ctest: $passed_total passed, $failed_total failed"
fi
