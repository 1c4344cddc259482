#!/usr/bin/env bash
# A machine that has only a few cores, faked: in a private mount namespace a
# file saying "0" (or "0-1", ...) is bound over /sys/devices/system/cpu/online
# and every run is held to those cores by taskset. Times diskpie --json
# against ncdu (and gdu -m N and the bare walk on N threads), interleaved, warm
# cache, on a tree scan.sh has built (scan.sh --shape NAME --make-only).
# Prints medians with ranges, CPU time and minor page faults. Needs root.
#
# usage: bench/few_cores.sh [--cores N] [--shape NAME | --tree DIR] [--rounds N] [--baseline P] [DISKPIE]
#   --cores N    cores the machine seems to have (default 1)
#   --baseline P another diskpie (a build before a change), timed in the same rounds
#   --shape NAME the tree /tmp/diskpie-bench-NAME (default home)
#   --tree DIR   another tree
#   --rounds N   rounds (default 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
diskpie="$repo/build-bench/app/diskpie"
cores=1
tree=/tmp/diskpie-bench-home
rounds=5
inside=
baseline=
while (($#)); do
    case "$1" in
    --cores) cores=$2; shift 2 ;;
    --shape) tree=/tmp/diskpie-bench-$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --inside) inside=1; shift ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "few_cores.sh: unknown option $1" >&2; exit 2 ;;
    *) diskpie=$1; shift ;;
    esac
done
diskpie=$(realpath "$diskpie")
[[ -x $diskpie ]] || { echo "few_cores.sh: no diskpie program at $diskpie" >&2; exit 2; }
[[ -d $tree ]] || { echo "few_cores.sh: no tree at $tree (bench/scan.sh --shape NAME --make-only builds it)" >&2; exit 2; }
last=$((cores - 1))
online=0
((last == 0)) || online=0-$last

if [[ -z $inside ]]; then
    [[ $(id -u) == 0 ]] || { echo "few_cores.sh: needs root (a private mount namespace)" >&2; exit 2; }
    exec unshare -m "$0" --inside --cores "$cores" --tree "$tree" --rounds "$rounds" \
        ${baseline:+--baseline "$baseline"} "$diskpie"
fi

mount --make-rprivate /
work=$(mktemp -d /tmp/diskpie-cores.XXXXXX)
trap 'umount /sys/devices/system/cpu/online 2>/dev/null || true; rm -rf "$work"' EXIT
echo "$online" >"$work/online"
mount --bind "$work/online" /sys/devices/system/cpu/online

build=$(cd "$(dirname "$diskpie")/.." && pwd)
[[ -f $build/CMakeCache.txt ]] || build="$repo/build-bench"
barewalk="$build/bench/bench_bare_walk"
pin="taskset -c $online"
names=(diskpie ncdu gdu bare)
declare -A cmd=(
    [diskpie]="$pin $diskpie --json --root $tree"
    [ncdu]="$pin ncdu -o /dev/null $tree"
    [gdu]="$pin gdu -n -p -c -m $cores $tree"
    [bare]="$pin $barewalk --threads $cores $tree"
)
declare -A shown=(
    [diskpie]="$pin diskpie --json --root TREE >/dev/null"
    [ncdu]="$pin ncdu -o /dev/null TREE"
    [gdu]="$pin gdu -n -p -c -m $cores TREE"
    [bare]="$pin bench_bare_walk --threads $cores TREE"
)
if [[ -n $baseline ]]; then
    names+=(baseline)
    cmd[baseline]="$pin $baseline --json --root $tree"
    shown[baseline]="$pin BASELINE --json --root TREE >/dev/null"
fi

# One timed run: appends "milliseconds user-s system-s minor-faults" to $work/NAME.
run() {
    local name=$1 t0 t1
    shift
    t0=$(date +%s%N)
    /usr/bin/time -f '%U %S %R' -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
        { echo "few_cores.sh: $name failed:" >&2; cat "$work/err" >&2; exit 1; }
    t1=$(date +%s%N)
    echo "$(((t1 - t0) / 1000000)) $(tail -1 "$work/time")" >>"$work/$name"
}

# shellcheck disable=SC2086 # the commands are word lists
run warm ${cmd[diskpie]}
load0=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < ${#names[@]}; i++)); do
        n=${names[(i + r) % ${#names[@]}]}
        # shellcheck disable=SC2086 # the commands are word lists
        run "$n" ${cmd[$n]}
    done
done

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
col() { awk -v c="$2" '{print $c}' <"$work/$1" | median; }
range() { cut -d' ' -f1 <"$work/$1" | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f–%.2f", lo / 1000, hi / 1000}'; }
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); $diskpie built $(date -u -r "$diskpie" '+%H:%M UTC'); sources at $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo "?")"
[[ -z $baseline ]] || echo "BASELINE: $baseline, built $(date -u -r "$baseline" '+%H:%M UTC')"
echo "$cores core(s): /sys/devices/system/cpu/online says $(cat /sys/devices/system/cpu/online), runs under $pin; tree $tree"
echo "Load average at the start: $load0, at the end: $(cut -d' ' -f1-3 /proc/loadavg); medians of $rounds interleaved rounds, warm cache"
echo
echo "| tool | median wall s | range s | diskpie / tool | user s | sys s | minor faults |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for n in "${names[@]}"; do
    awk -v c="${shown[$n]}" -v m="$(col "$n" 1)" -v d="$(col diskpie 1)" -v rg="$(range "$n")" -v u="$(col "$n" 2)" \
        -v s="$(col "$n" 3)" -v f="$(col "$n" 4)" \
        'BEGIN {printf "| `%s` | %.2f | %s | %.2f | %.2f | %.2f | %d |\n", c, m / 1000, rg, d / m, u, s, f}'
done
