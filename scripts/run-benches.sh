#!/bin/sh
# Runs every benchmark program of a build directory.
set -eu
build=${1:-build}
# bench_peers_cores runs rsyslog and syslog-ng beside the engine; without them, the engine alone.
export KELTO_BENCH_PEERS="$build/bench-peers"
"$(dirname "$0")/fetch-bench-peers.sh" "$KELTO_BENCH_PEERS" || echo "rsyslog and syslog-ng not fetched"
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b"
done
