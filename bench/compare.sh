#!/usr/bin/env bash
# Alternated speed comparison of two builds of brelto-tool:
#   bench/compare.sh OLD_TOOL NEW_TOOL [RUNS] [STEPS] [SEED]
# For every type 0..3 and 1 and 2 threads it runs `bench` RUNS times (default
# 5) on each build in turn (old, new, old, new, ...) from the same seed, and
# prints the medians of steps/s and of CPU ms per step (all threads), the
# speed-up and whether both builds gave the same signature.
set -euo pipefail
old=${1:?usage: bench/compare.sh OLD_TOOL NEW_TOOL [RUNS] [STEPS] [SEED]}
new=${2:?usage: bench/compare.sh OLD_TOOL NEW_TOOL [RUNS] [STEPS] [SEED]}
runs=${3:-5}
steps=${4:-2000}
seed=${5:-12345}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo "seed $seed, $steps steps per run, $runs runs each, alternated; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-4s %-7s %10s %10s %8s %12s %12s %s\n' type threads old_step/s new_step/s speedup old_cpu_ms new_cpu_ms signature
for type in 0 1 2 3; do
  for threads in 1 2; do
    : >/tmp/compare.$$.old
    : >/tmp/compare.$$.new
    sigs=""
    for ((r = 0; r < runs; r++)); do
      for which in old new; do
        tool=$old
        [ "$which" = new ] && tool=$new
        out=$("$tool" bench --seed "$seed" --n "$steps" --type "$type" --threads "$threads")
        rate=$(awk '/^steps\/s/ {print $2}' <<<"$out")
        cpu=$(awk '/^cpu ms\/step/ {print $3}' <<<"$out")
        sigs="$sigs $(awk '/^fnv1a64/ {print $2}' <<<"$out")"
        echo "$rate $cpu" >>/tmp/compare.$$.$which
      done
    done
    or=$(cut -d' ' -f1 /tmp/compare.$$.old | median)
    nr=$(cut -d' ' -f1 /tmp/compare.$$.new | median)
    oc=$(cut -d' ' -f2 /tmp/compare.$$.old | median)
    nc=$(cut -d' ' -f2 /tmp/compare.$$.new | median)
    same=same
    [ "$(tr ' ' '\n' <<<"$sigs" | sort -u | grep -c .)" = 1 ] || same=DIFFERENT
    printf '%-4s %-7s %10.1f %10.1f %7.2fx %12.3f %12.3f %s\n' "$type" "$threads" "$or" "$nr" \
      "$(awk -v a="$or" -v b="$nr" 'BEGIN {print b / a}')" "$oc" "$nc" "$same"
  done
done
rm -f /tmp/compare.$$.old /tmp/compare.$$.new
