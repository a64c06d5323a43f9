#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan+UBSan) in build-fuzz and runs them all at once, one core
# each, for SECONDS each (default 60). Fails on any crash, leak, time-out or sanitizer report.
# Usage: scripts/fuzz.sh [SECONDS] [HARNESS...]   (no names: every harness)
# Started as root, the harnesses run as the unprivileged user nobody, so that permission bits hold
# for whatever a fault might write; each runs in a private temporary directory. Each harness's log is
# kept as build-fuzz/logs/HARNESS.log, and its last coverage line is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
wanted=("$@")

build_dir=build-fuzz
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 \
  -DRAVOLEN_FUZZ=ON -DRAVOLEN_TESTS=OFF -DRAVOLEN_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" --target fuzzers

work=$(mktemp -d -t ravolen-fuzz-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  as_user=(runuser -u nobody --)
fi

names=()
while IFS=$'\t' read -r name binary corpus dictionary; do
  [[ -n $name ]] || continue
  if [[ ${#wanted[@]} -gt 0 && ! " ${wanted[*]} " =~ " $name " ]]; then continue; fi
  names+=("$name")
  dir=$work/$name
  mkdir -p "$dir/corpus" "$dir/tmp" "$dir/artifacts"
  # Copies: the run adds to its corpus, and the user it runs as may not reach the checkout.
  cp "$binary" "$dir/harness"
  cp -r "$corpus/." "$dir/corpus/"
  [[ $dictionary == - ]] || cp "$dictionary" "$dir/dictionary"
done <"$build_dir/fuzzers.tsv"
[[ ${#names[@]} -gt 0 ]] || { echo "fuzz: no harness named ${wanted[*]}" >&2; exit 1; }
[[ ${#as_user[@]} -eq 0 ]] || chown -R nobody "$work"/*

symbolizer=/usr/lib/llvm-19/bin/llvm-symbolizer
[[ -x $symbolizer ]] || symbolizer=
echo "fuzz: running ${names[*]} for ${seconds} s each"
pids=()
for name in "${names[@]}"; do
  dir=$work/$name
  options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$dir/artifacts/")
  [[ ! -f $dir/dictionary ]] || options+=(-dict="$dir/dictionary")
  (cd "$dir" && exec "${as_user[@]}" env TMPDIR="$dir/tmp" ASAN_SYMBOLIZER_PATH="$symbolizer" \
     ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     ./harness "${options[@]}" corpus) >"$dir/log" 2>&1 &
  pids+=($!)
done

passed=0
failed=0
mkdir -p "$build_dir/logs"
for i in "${!names[@]}"; do
  name=${names[$i]}
  dir=$work/$name
  status=0
  wait "${pids[$i]}" || status=$?
  cp "$dir/log" "$build_dir/logs/$name.log"
  coverage=$(grep -E '^#[0-9]+.*cov: ' "$dir/log" | tail -1 | tr -s '\t ' ' ' || true)
  echo "fuzz: $name: final coverage: ${coverage:-none reported} (log: $build_dir/logs/$name.log)"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  # Any sanitizer report fails the run, even one that did not end the process.
  report='==[0-9]+== ?ERROR|runtime error:|terminate called|^[a-z_]+_fuzz: '
  if [[ $status -eq 0 ]] && grep -qE "$report" "$dir/log"; then status=1; fi
  if [[ $status -eq 0 ]]; then
    passed=$((passed + 1))
    echo "fuzz: $name: ${runs:-?} executions in ${seconds} s, no fault"
  else
    failed=$((failed + 1))
    echo "fuzz: $name FAILED (exit status $status, ${runs:-?} executions); its report:"
    first=$(grep -nE "$report" "$dir/log" | head -1 | cut -d: -f1)
    tail -n +"${first:-1}" "$dir/log" | grep -v '^  *"' | head -n 80 | sed 's/^/  | /'
    mkdir -p "$build_dir/artifacts/$name"
    cp -r "$dir/artifacts/." "$build_dir/artifacts/$name/" 2>/dev/null || true
    echo "fuzz: $name: failing inputs kept in $build_dir/artifacts/$name/"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
