#!/usr/bin/env bash
# Whole-machine scan: diskpie --json against gdu and the bare walk on this
# machine's / (or another start), as root, interleaved, warm cache (an
# untimed diskpie scan first). Prints
# each run's wall time, CPU time, peak RSS, page faults and context switches,
# then, with --counts, what each tool filed: one untimed export of diskpie
# (--export-ncdu) and of gdu (-o) in the same format, their regular files,
# other entries and apparent bytes, beside the bare walk's, so the times are
# seen to be of the same files.
#
# What each one walks: diskpie crosses mounts but enters no kernel file
# system that holds no storage (proc, sysfs, cgroup, devpts, ...), nor a
# mount that shows a folder it reaches another way; gdu crosses mounts but
# leaves out the paths /proc, /dev, /sys and /run (its default --ignore-dirs);
# the bare walk stays on the start's file system (--one-file-system).
#
# usage: bench/whole.sh [--rounds N] [--counts] [--start DIR] [--hide DIR]... [DISKPIE]
#   DISKPIE      the diskpie program (default build-bench/app/diskpie)
#   --rounds N   rounds (default 1; a round loads the machine for minutes)
#   --counts     after the rounds, export once with diskpie and gdu and count
#   --start DIR  where the scan starts (default /)
#   --hide DIR   run in a private mount namespace with an empty tmpfs over DIR
#                (say /tmp, to leave out benchmark trees); nobody else sees it
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
diskpie="$repo/build-bench/app/diskpie"
rounds=1
counts=
start=/
hide=()
inside=
args=("$@")
while (($#)); do
    case "$1" in
    --hide) hide+=("$2"); shift 2 ;;
    --inside) inside=1; shift ;;
    --rounds) rounds=$2; shift 2 ;;
    --counts) counts=1; shift ;;
    --start) start=$2; shift 2 ;;
    -h | --help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "whole.sh: unknown option $1" >&2; exit 2 ;;
    *) diskpie=$1; shift ;;
    esac
done
diskpie=$(realpath "$diskpie")
[[ -x $diskpie ]] || { echo "whole.sh: no diskpie program at $diskpie" >&2; exit 2; }
build=$(cd "$(dirname "$diskpie")/.." && pwd)
[[ -f $build/CMakeCache.txt ]] || build="$repo/build-bench"
barewalk="$build/bench/bench_bare_walk"
[[ -x $barewalk ]] || cmake --build "$build" --target bench_bare_walk -j8 >&2
[[ $(id -u) == 0 ]] || echo "whole.sh: not root: folders that cannot be read are left out" >&2

if ((${#hide[@]})); then
    if [[ -z $inside ]]; then
        [[ $(id -u) == 0 ]] || { echo "whole.sh: --hide needs root (a private mount namespace)" >&2; exit 2; }
        exec unshare -m "$0" --inside "${args[@]}"
    fi
    mount --make-rprivate /
    for d in "${hide[@]}"; do mount -t tmpfs -o size=1m,mode=1777 whole-hidden "$d"; done
fi

work=$(mktemp -d /var/tmp/diskpie-whole.XXXXXX)
trap 'rm -rf "$work"' EXIT

names=(diskpie gdu bare)
declare -A cmd=(
    [diskpie]="$diskpie --json --root $start"
    [gdu]="gdu -n -p -c $start"
    [bare]="$barewalk --threads $(nproc) --one-file-system $start"
)
declare -A shown=(
    [diskpie]="diskpie --json --root $start >/dev/null"
    [gdu]="gdu -n -p -c $start"
    [bare]="bench_bare_walk --threads $(nproc) --one-file-system $start"
)

inodes() { df --output=iused "$start" | tail -1 | tr -d ' '; }
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); sources at $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo "?"); $diskpie built $(date -u -r "$diskpie" '+%H:%M UTC')"
echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), Linux $(uname -r); gdu $(gdu --version 2>&1 | sed -n 's/^Version:[[:space:]]*//p')"
echo "Start $start on $(findmnt -n -o FSTYPE -T "$start"), $(inodes) inodes in use there${hide[*]:+; hidden under an empty tmpfs: ${hide[*]}}"
echo
# One untimed scan first, so that no timed run reads what the others find in the cache.
"$diskpie" --report --root "$start" >/dev/null 2>&1 || true
echo "| round | tool | wall s | CPU s (user + sys) | peak RSS MiB | minor faults | major faults | voluntary / involuntary switches | load before |"
echo "|---|---|---:|---:|---:|---:|---:|---|---|"
for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < ${#names[@]}; i++)); do
        n=${names[(i + r) % ${#names[@]}]}
        load=$(cut -d' ' -f1-3 /proc/loadavg)
        t0=$(date +%s%N)
        out=/dev/null
        [[ $n != bare ]] || out=$work/bare.txt
        # shellcheck disable=SC2086 # the commands are word lists
        /usr/bin/time -f '%U %S %M %R %F %w %c' -o "$work/time" ${cmd[$n]} >"$out" 2>"$work/err" ||
            { echo "whole.sh: $n failed:" >&2; tail "$work/err" >&2; exit 1; }
        t1=$(date +%s%N)
        read -r user sys rss minor major vol invol <"$work/time"
        echo "$(((t1 - t0) / 1000000)) $rss" >>"$work/$n.runs"
        awk -v r=$((r + 1)) -v c="${shown[$n]}" -v w=$(((t1 - t0) / 1000000)) -v u="$user" -v s="$sys" -v k="$rss" \
            -v mi="$minor" -v ma="$major" -v vo="$vol" -v iv="$invol" -v l="$load" \
            'BEGIN {printf "| %d | `%s` | %.2f | %.1f | %.0f | %d | %d | %d / %d | %s |\n", r, c, w / 1000, u + s, k / 1024, mi, ma, vo, iv, l}'
    done
done
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ms() { cut -d' ' -f1 <"$work/$1.runs" | median; }
range() { cut -d' ' -f1 <"$work/$1.runs" | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f–%.2f", lo / 1000, hi / 1000}'; }
echo
awk -v d="$(ms diskpie)" -v g="$(ms gdu)" -v b="$(ms bare)" -v dr="$(range diskpie)" -v gr="$(range gdu)" \
    -v br="$(range bare)" -v k="$(cut -d' ' -f2 <"$work/diskpie.runs" | median)" -v r="$rounds" 'BEGIN {
    printf "Medians of %d rounds: diskpie %.2f s (%s), gdu %.2f s (%s), bare walk %.2f s (%s); ", r, d / 1000, dr, g / 1000, gr, b / 1000, br
    printf "diskpie / gdu = **%.2f** (target at most 0.5), diskpie / bare walk = **%.2f**; diskpie peak RSS %.0f MiB\n", d / g, d / b, k / 1024
}'
sed 's/^/    bare walk (last round): /' "$work/bare.txt"
echo "Load at the end: $(cut -d' ' -f1-3 /proc/loadavg); $(inodes) inodes in use"
[[ -n $counts ]] || exit 0

# The exports hold one entry a line: "[{" opens a folder, "{" is a leaf;
# gdu marks what is not a regular file "notreg".
count() {
    awk '/^\[\{"name"/ {dirs++; next}
        /^\{"name"/ {
            if (/"notreg":true/) { other++; next }
            files++
            if (match($0, /"asize":[0-9]+/)) bytes += substr($0, RSTART + 8, RLENGTH - 8)
        }
        END {printf "%d files, %d other entries, %d folders, %.0f bytes apparent\n", files, other, dirs, bytes}'
}
echo
echo "Counts, one untimed export each ($(date -u '+%H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)):"
"$diskpie" --root "$start" --export-ncdu - 2>/dev/null | count | sed 's/^/    diskpie --export-ncdu: /;s/folders/nodes of folders and categories/'
gdu -n -p -c -o - "$start" 2>/dev/null | count | sed 's/^/    gdu -o: /'
echo "Load at the end: $(cut -d' ' -f1-3 /proc/loadavg); $(inodes) inodes in use"
