#!/usr/bin/env bash
# Whole-scan comparison on a synthetic tree: diskpie --json against ncdu's
# export, gdu (all cores and one core) and du, interleaved round-robin in one
# run, warm cache. Prints a Markdown table of median wall times, the ratios
# diskpie/ncdu and diskpie/gdu, and diskpie's peak RSS per file (peak RSS of
# the tree scan less that of an empty-tree scan, over the number of files).
#
# usage: bench/scan.sh [options] [DISKPIE]
#   DISKPIE          the diskpie program (default build-bench/app/diskpie)
#   --shape NAME     a tree of another shape (bench_make_tree --shape: home, folder, device,
#                    deep, usr = a copy of /usr's folders, names and sizes) or debian (a fresh
#                    Debian 12 root made by mmdebstrap, as root; --files does not apply); times
#                    diskpie, ncdu, gdu and the bare walk on all cores and under `taskset -c 0-1`
#   --depth N        with --shape deep: the chain's folders (default 10000)
#   --tree DIR       where the tree is built or reused (default /tmp/diskpie-bench-tree,
#                    with --shape /tmp/diskpie-bench-NAME)
#   --files N        regular-file entries in the tree (default 1000000; 1/10 as many folders)
#   --rounds N       rounds of the round-robin (default 5)
#   --plain          no device layout (by default the tree has private/var/mobile/..., var -> private/var)
#   --make-tree P    the tree generator (default: bench/bench_make_tree beside DISKPIE's build)
#   --baseline P     another diskpie (say, a build of the sources before a change), timed
#                    in the same rounds, with its own ratios and bytes per file
#   --make-only      build (or check) the tree and stop
#   --cold           drop the page, dentry and inode caches before every run (needs root);
#                    times diskpie, gdu on all cores and the bare walk on all cores only
# For reference it also times gdu on one core and a bare walk (bench_bare_walk:
# getdents64 and fstatat, nothing kept) on all cores and on one.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
diskpie="$repo/build-bench/app/diskpie"
tree=/tmp/diskpie-bench-tree
files=1000000
rounds=5
device=--device
maketree=
baseline=
cold=
shape=
depth=10000
tree_given=
makeonly=

while (($#)); do
    case "$1" in
    --tree) tree=$2; tree_given=1; shift 2 ;;
    --shape) shape=$2; shift 2 ;;
    --depth) depth=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --plain) device=; shift ;;
    --make-tree) maketree=$2; shift 2 ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    --cold) cold=1; shift ;;
    --make-only) makeonly=1; shift ;;
    -h | --help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "scan.sh: unknown option $1" >&2; exit 2 ;;
    *) diskpie=$1; shift ;;
    esac
done

diskpie=$(realpath "$diskpie")
[[ -x $diskpie ]] || { echo "scan.sh: no diskpie program at $diskpie" >&2; exit 2; }
build=$(cd "$(dirname "$diskpie")/.." && pwd)
# A program outside a build tree (a copy in /tmp, say) uses the repository's
# bench build for the generator and the bare walk.
if [[ ! -f $build/CMakeCache.txt ]]; then
    build="$repo/build-bench"
    [[ -f $build/CMakeCache.txt || ! -f $repo/build/CMakeCache.txt ]] || build="$repo/build"
fi
[[ -n $maketree ]] || maketree="$build/bench/bench_make_tree"
barewalk="$build/bench/bench_bare_walk"
if [[ ! -x $maketree || ! -x $barewalk ]]; then
    echo "scan.sh: building bench_make_tree and bench_bare_walk in $build" >&2
    cmake --build "$build" --target bench_make_tree bench_bare_walk -j8 >&2
fi
for tool in ncdu gdu du taskset /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "scan.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

# The tree: a shape's generator arguments (the shape sets its own layout).
shapeargs=()
case $shape in
"") ;;
home | folder | device) shapeargs=(--shape "$shape") ;;
deep) shapeargs=(--shape deep --depth "$depth") ;;
usr) shapeargs=(--shape copy --from /usr) ;;
debian) ;;
*) echo "scan.sh: unknown shape $shape (home, folder, device, deep, usr, debian)" >&2; exit 2 ;;
esac
if [[ -n $shape ]]; then
    device=
    [[ -n $tree_given ]] || tree=/tmp/diskpie-bench-$shape
fi
# shellcheck source=bench/bench_tree.sh
source "$here/bench_tree.sh"
if [[ $shape == debian ]]; then
    treeinfo=$(bench_debian_tree "$tree")
else
    treeinfo=$(bench_tree "$tree" "$files" "$device" "$maketree" "${shapeargs[@]}")
fi
echo "scan.sh: $treeinfo" >&2
[[ -z $makeonly ]] || exit 0

commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo "?")
built=$(date -u -r "$diskpie" '+%H:%M UTC')
empty=$(mktemp -d /tmp/diskpie-bench-empty.XXXXXX)
work=$(mktemp -d /tmp/diskpie-bench-work.XXXXXX)
trap 'rm -rf "$empty" "$work"' EXIT

# Cold runs start with empty caches: dirty pages written, then the page,
# dentry and inode caches dropped.
drop_caches() {
    sync
    echo 3 >/proc/sys/vm/drop_caches
}
if [[ -n $cold ]] && ! drop_caches 2>/dev/null; then
    echo "scan.sh: --cold needs root (writing /proc/sys/vm/drop_caches failed)" >&2
    exit 2
fi

# One timed run: appends "milliseconds kilobytes user-s system-s" to $work/NAME.
run() {
    local name=$1
    shift
    local t0 t1
    [[ -z $cold ]] || drop_caches
    t0=$(date +%s%N)
    if ! /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@" >/dev/null 2>"$work/err"; then
        echo "scan.sh: $name failed:" >&2
        cat "$work/err" >&2
        exit 1
    fi
    t1=$(date +%s%N)
    echo "$(((t1 - t0) / 1000000)) $(tail -1 "$work/rss")" >>"$work/$name"
}

# The tools, in the order of the first round; later rounds rotate it. The
# "2" variants run under taskset on two cores.
two="taskset -c 0-1"
names=(diskpie ncdu gdu du gdu1 bare bare1)
[[ -z $shape ]] || names=(diskpie ncdu gdu bare diskpie2 gdu2 bare2)
[[ -z $cold ]] || names=(diskpie gdu bare)
declare -A cmd=(
    [diskpie]="$diskpie --json --root $tree"
    [ncdu]="ncdu -o /dev/null $tree"
    [gdu]="gdu -n -p -c $tree"
    [du]="du -s $tree"
    [gdu1]="gdu -n -p -c -m 1 $tree"
    [bare]="$barewalk --threads $(nproc) $tree"
    [bare1]="$barewalk --threads 1 $tree"
    [diskpie2]="$two $diskpie --json --root $tree"
    [gdu2]="$two gdu -n -p -c $tree"
    [bare2]="$two $barewalk --threads 2 $tree"
)
if [[ -n $baseline ]]; then
    [[ -x $baseline ]] || { echo "scan.sh: no baseline program at $baseline" >&2; exit 2; }
    names+=(base)
    cmd[base]="$baseline --json --root $tree"
    if [[ -n $shape && -z $cold ]]; then
        names+=(base2)
        cmd[base2]="$two $baseline --json --root $tree"
    fi
fi
declare -A shown=(
    [base]="baseline diskpie --json --root TREE >/dev/null"
    [diskpie]="diskpie --json --root TREE >/dev/null"
    [ncdu]="ncdu -o /dev/null TREE"
    [gdu]="gdu -n -p -c TREE ($(nproc) cores)"
    [du]="du -s TREE"
    [gdu1]="gdu -n -p -c -m 1 TREE (one core)"
    [bare]="bench_bare_walk --threads $(nproc) TREE (getdents64 + fstatat, nothing kept)"
    [bare1]="bench_bare_walk --threads 1 TREE"
    [diskpie2]="$two diskpie --json --root TREE >/dev/null"
    [gdu2]="$two gdu -n -p -c TREE"
    [bare2]="$two bench_bare_walk --threads 2 TREE"
    [base2]="$two baseline diskpie --json --root TREE >/dev/null"
)

# Check once that diskpie saw every regular file, and warm the caches.
leaves=$("$diskpie" --json --root "$tree" | grep -o '"filename":' | wc -l) ||
    { echo "scan.sh: $diskpie --json --root $tree failed" >&2; exit 1; }
want_leaves=$(echo "$treeinfo" | sed -n 's/.* \([0-9]*\) regular-file entries.*/\1/p')
if [[ $leaves != "$want_leaves" ]]; then
    echo "scan.sh: diskpie filed $leaves files, the tree has $want_leaves regular-file entries" >&2
fi
du -s "$tree" >/dev/null
ncdu -o /dev/null "$tree" 2>/dev/null

load0=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < ${#names[@]}; i++)); do
        n=${names[(i + r) % ${#names[@]}]}
        # shellcheck disable=SC2086 # the commands are word lists
        run "$n" ${cmd[$n]}
    done
    echo "scan.sh: round $((r + 1))/$rounds done" >&2
done
for ((r = 0; r < 3; r++)); do run empty "$diskpie" --json --root "$empty"; done
if [[ -n $baseline ]]; then
    for ((r = 0; r < 3; r++)); do run base_empty "$baseline" --json --root "$empty"; done
fi

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ms() { cut -d' ' -f1 <"$work/$1" | median; }
rss() { cut -d' ' -f2 <"$work/$1" | median; }
cpu() { awk '{print $3 + $4}' <"$work/$1" | median; }
range() { cut -d' ' -f1 <"$work/$1" | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f–%.2f", lo / 1000, hi / 1000}'; }

d_ms=$(ms diskpie)
fs=$(findmnt -n -o FSTYPE -T "$tree" 2>/dev/null || echo "?")
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); sources at $commit when the run began; $diskpie built $built"
echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), Linux $(uname -r), tree on $fs"
echo "Tools: $(ncdu -v 2>&1 | head -1), gdu $(gdu --version 2>&1 | sed -n 's/^Version:[[:space:]]*//p'), $(du --version | head -1); load average at the start: $load0, at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| tool | median wall s | range s | diskpie / tool | CPU s (user + sys) | peak RSS MiB |"
echo "|---|---:|---:|---:|---:|---:|"
for n in "${names[@]}"; do
    # Under taskset the ratio is to diskpie under taskset.
    dn=diskpie
    [[ $n != *2 ]] || dn=diskpie2
    awk -v c="${shown[$n]}" -v m="$(ms "$n")" -v d="$(ms $dn)" -v k="$(rss "$n")" -v rg="$(range "$n")" \
        -v u="$(cpu "$n")" 'BEGIN {printf "| `%s` | %.2f | %s | %.2f | %.2f | %.1f |\n", c, m / 1000, rg, d / m, u, k / 1024}'
done
echo
rn=0
[[ -n $cold ]] || rn=$(ms ncdu)
awk -v t="$(rss diskpie)" -v e="$(rss empty)" -v n="$want_leaves" -v rn="$rn" -v rg="$(ms gdu)" -v rb="$(ms bare)" -v d="$d_ms" -v cold="$cold" 'BEGIN {
    per = (t - e) * 1024 / n
    printf "diskpie peak RSS: %.1f MiB on the tree, %.1f MiB on an empty tree: **%.1f bytes per file** (target at most 60)\n", t / 1024, e / 1024, per
    if (cold) printf "\ncold cache: diskpie / gdu = **%.2f** (target at most 0.8); diskpie / bare walk = **%.2f**\n", d / rg, d / rb
    else printf "\ndiskpie / gdu = **%.2f** (target at most 0.5); diskpie / bare walk = **%.2f** (target at most 1.5); diskpie / ncdu = **%.2f**\n", d / rg, d / rb, d / rn
}'
if [[ -n $shape && -z $cold ]]; then
    awk -v d="$(ms diskpie2)" -v g="$(ms gdu2)" -v b="$(ms bare2)" -v n="$(ms ncdu)" -v dc="$(cpu diskpie)" -v gc="$(cpu gdu)" 'BEGIN {
        printf "\ntaskset -c 0-1: diskpie / gdu = **%.2f**; diskpie / bare walk = **%.2f**; diskpie / ncdu = **%.2f**\n", d / g, d / b, d / n
        printf "\nCPU time, all cores: diskpie %.2f s, gdu %.2f s (diskpie / gdu %.2f)\n", dc, gc, dc / gc
    }'
fi
if [[ -n $baseline ]]; then
    awk -v t="$(rss base)" -v e="$(rss base_empty)" -v n="$want_leaves" -v rg="$(ms gdu)" \
        -v d="$(ms base)" -v now="$d_ms" 'BEGIN {
        printf "\nbaseline: %.1f bytes per file; baseline / gdu = %.2f; diskpie / baseline = %.2f\n", (t - e) * 1024 / n, d / rg, now / d
    }'
fi
echo
echo "Tree: ${treeinfo#tree }"
echo "Medians of $rounds interleaved rounds, $([[ -n $cold ]] && echo "caches dropped before every run" || echo "warm cache"); diskpie filed $leaves files; an empty-tree scan takes $(awk -v m="$(ms empty)" 'BEGIN {printf "%.3f", m / 1000}') s."
