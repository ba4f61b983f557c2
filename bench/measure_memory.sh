#!/usr/bin/env bash
# Measures the peak memory of reading and counting a generated training file of
# about MIB MiB (default 1024) with bench/peak_memory, built in build/bench.
#   bench/measure_memory.sh [MIB] [scratch directory]
# The file is written to the scratch directory (default a new one under /tmp)
# and removed afterwards. Not a test: it takes minutes and gigabytes.
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-1024}
scratch=${2:-$(mktemp -d)}
scripts/setup bench
scripts/build bench peak_memory >/dev/null
file=$scratch/pair_output_1.csv
trap 'rm -f "$file"' EXIT
build/bench/bench/peak_memory --make "$file" "$mib"
/usr/bin/time -f "whole process: %M KiB peak resident, %e s" build/bench/bench/peak_memory "$file"
