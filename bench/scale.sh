#!/usr/bin/env bash
# Where `result_classifier train` ends on one machine: documents, stored
# entries, peak resident memory and time at growing sizes, in one run, with
# the ratios between the sizes (time and memory per stored entry).
#
#   bench/scale.sh                     62,500, 250,000, 1,000,000 and 2,000,000 documents
#   bench/scale.sh 100000 400000       those sizes
#
# The corpus is the bench corpus many times over: shards of 250,000 synthetic
# documents (tools/make_bench_corpus.py synthetic, 50,000 made-up words a
# shard, 40 words a text on average, Zipf exponent 1.07), each with its own
# seed 1, 2, ..., so every shard has its own vocabulary and texts; a corpus
# of N documents is the first N of shards 1, 2, ... in that order.
#
# Environment: SCALE_DATA, where the shards and corpora go (default
# /tmp/trc-scale; outside the repository: 2 million documents are 630 MB);
# RESULT_CLASSIFIER, the command (default build/release/result_classifier);
# SCALE_JOBS, shards made at once (default 4); SCALE_KEEP=1 keeps the files
# (they are deleted at the end otherwise); TRAIN_ARGS, more options for train.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(62500 250000 1000000 2000000)
data=${SCALE_DATA:-/tmp/trc-scale}
command=${RESULT_CLASSIFIER:-$repo/build/release/result_classifier}
jobs=${SCALE_JOBS:-4}
shard_docs=250000
[ -x "$command" ] || { echo "scale.sh: no $command (scripts/build release)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "scale.sh: /usr/bin/time is needed (apt-get install time)" >&2; exit 2; }
mkdir -p "$data"
case "$(cd "$data" && pwd)/" in
  "$repo"/*) echo "scale.sh: SCALE_DATA must lie outside the repository" >&2; exit 2 ;;
esac

largest=0
for n in "${sizes[@]}"; do [ "$n" -gt "$largest" ] && largest=$n; done
shards=$(((largest + shard_docs - 1) / shard_docs))
for seed in $(seq 1 "$shards"); do
  [ -s "$data/shard$seed.csv" ] || echo "$seed"
done | xargs -r -P "$jobs" -I{} sh -c \
  "python3 '$repo/tools/make_bench_corpus.py' synthetic --docs $shard_docs --vocab 50000 \
     --words 40 --seed {} > '$data/shard{}.tmp' && mv '$data/shard{}.tmp' '$data/shard{}.csv'"

# The first N documents of the shards, as one training file.
corpus() {
  python3 - "$data" "$1" "$shard_docs" <<'EOF'
import csv, sys
csv.field_size_limit(1 << 30)
data, n, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(f"{data}/corpus{n}.csv", "w", newline="") as out:
    w = csv.writer(out, lineterminator="\n")
    w.writerow(["id", "source", "length", "text", "label"])
    left, seed = n, 1
    while left > 0:
        with open(f"{data}/shard{seed}.csv", newline="") as f:
            rows = csv.reader(f)
            next(rows)
            for row in rows:
                if left == 0:
                    break
                w.writerow(row)
                left -= 1
        seed += 1
EOF
}

value() { awk -F'\t' -v k="$1" '$1 == k { print $2; exit }' "$2"; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
results=()
for n in "${sizes[@]}"; do
  corpus "$n"
  file=$data/corpus$n.csv
  # shellcheck disable=SC2086
  /usr/bin/time -v "$command" train --data "$file" ${TRAIN_ARGS:-} "$data/model$n.trcmodel" \
    > "$data/report$n.txt" 2> "$data/time$n.txt" || {
    echo "scale.sh: train on $n documents failed:" >&2
    grep -v '^\s' "$data/time$n.txt" >&2 || true
    exit 1
  }
  entries=$(value nonzeros "$data/report$n.txt")
  terms=$(($(value words "$data/report$n.txt") + $(value pairs "$data/report$n.txt" | cut -d' ' -f1)))
  steps=$(value solver "$data/report$n.txt" | cut -d' ' -f1)
  peak=$(awk -F': ' '/Maximum resident/ { print $2 * 1024 }' "$data/time$n.txt")
  wall=$(awk -F': ' '/Elapsed \(wall/ { n = split($2, t, ":"); s = 0;
         for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$data/time$n.txt")
  cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$data/time$n.txt")
  bytes=$(stat -c %s "$file")
  results+=("$n $bytes $terms $entries $peak $wall $cpu $steps")
  rm -f "$file" "$data/model$n.trcmodel"
done

printf '%s\n' "${results[@]}" | awk '
  BEGIN {
    printf "%10s %8s %10s %12s %9s %8s %8s %6s %9s %9s %8s %8s\n", "documents", "file_MB",
      "terms", "entries", "peak_MiB", "wall_s", "cpu_s", "steps", "B/entry", "peak/file",
      "x_entry", "x_wall/e"
  }
  {
    if (NR == 1) { e0 = $4; w0 = $6 / $4 }
    printf "%10d %8.1f %10d %12d %9.0f %8.2f %8.2f %6d %9.1f %9.2f %8.2f %8.2f\n", $1, $2 / 1e6,
      $3, $4, $5 / 1048576, $6, $7, $8, $5 / $4, $5 / $2, $4 / e0, ($6 / $4) / w0
  }'
echo "(B/entry: peak resident bytes per stored entry; x_entry: entries against the first size;"
echo " x_wall/e: wall time per entry against the first size)"
[ "${SCALE_KEEP:-0}" = 1 ] || rm -f "$data"/shard*.csv "$data"/report*.txt "$data"/time*.txt
