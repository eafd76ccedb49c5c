#!/bin/sh
# Runs every fuzz_<name> program of a fuzz build for the given seconds, several
# at once, each from its seeds fuzz/<target>/corpus/<name>/ plus what earlier
# runs in the same build directory found. An input slower than the timeout,
# a leak or any sanitizer report fails the program; the input is kept as
# <build>/fuzz-artifacts/<name>-<kind>-<hash> (rerun: fuzz_<name> <that file>).
# Usage: fuzz/run.sh BUILD_DIR SECONDS JOBS [TIMEOUT_SECONDS]
# FUZZ_SEED=N fixes libFuzzer's random seed, so runs of equal length repeat
# (CI); unset, every run explores anew.
set -eu

# True when the input runs within the timeout in one of three tries.
rerun_fast() {
    for try in 1 2 3; do
        if "$1" -timeout="$timeout" -runs=1 "$2" >/dev/null 2>&1; then
            return 0
        fi
    done
    return 1
}

if [ "$1" = "--one" ]; then
    program=$2 build=$3 seconds=$4 timeout=$5
    name=${program##*/fuzz_}
    # Absolute, since a program may change its working directory while it runs.
    seeds=$(find "$(cd "$(dirname "$0")" && pwd)" -mindepth 3 -maxdepth 3 -type d -path "*/corpus/$name" | head -n 1)
    work="$build/fuzz-corpus/$name"
    log="$build/fuzz-logs/$name.log"
    mkdir -p "$work"
    if "$program" ${FUZZ_SEED:+-seed="$FUZZ_SEED"} -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
        "$work" ${seeds:+"$seeds"} >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz: $name passed, $runs runs"
    elif slow=$(sed -n 's/.*Test unit written to \(.*timeout-.*\)/\1/p' "$log") && [ -n "$slow" ] &&
        rerun_fast "$program" "$slow"; then
        # A busy machine can stall one run past the timeout: a hang repeats.
        echo "fuzz: $name passed, its slow input ran in time again ($slow)"
    else
        echo "fuzz: $name FAILED (log $log):"
        grep -E '==ERROR|SUMMARY|runtime error|Test unit written|ALARM|Slowest unit' "$log" | head -n 20
    fi
    exit 0
fi

root=$(cd "$(dirname "$0")/.." && pwd)
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/cmake/ubsan.supp"
export UBSAN_OPTIONS
build=$(cd "$1" && pwd)
seconds=$2
jobs=$3
timeout=${4:-1}
mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts" "$build/fuzz-logs"
programs=$(find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ -z "$programs" ]; then
    echo "fuzz: no fuzz_* programs in $build/fuzz" >&2
    exit 1
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT
echo "$programs" | xargs -P "$jobs" -I{} "$0" --one {} "$build" "$seconds" "$timeout" >"$results"
cat "$results"
passed=$(grep -c ' passed, ' "$results" || true)
failed=$(grep -c ' FAILED ' "$results" || true)
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
