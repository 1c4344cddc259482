# shellcheck shell=bash
# Sourced by the whole-scan benchmarks: bench_tree TREE FILES LAYOUT MAKETREE
# [ARGS...] prints the generator's description of a synthetic tree at TREE,
# built with FILES regular files, LAYOUT (--device or empty) and the
# generator's further ARGS (a shape), or reused when the stamp beside it says
# it was built with the same generator and options.
bench_tree() {
    local tree=$1 files=$2 layout=$3 maketree=$4 here
    shift 4
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    local stamp="$tree.stamp"
    local want
    want="files=$files layout=${layout:-plain}${*:+ $*} generator=$(sha1sum <"$here/make_tree.cpp" | cut -c1-12)"
    if [[ -d $tree && -f $stamp && $(cat "$stamp") == "$want" ]]; then
        echo "reusing $tree ($want)" >&2
        cat "$tree.info"
        return
    fi
    rm -rf "$tree" "$stamp" "$tree.info"
    # shellcheck disable=SC2086 # an empty layout is no argument
    "$maketree" --files "$files" $layout "$@" "$tree" | tee "$tree.info"
    echo "$want" >"$stamp"
}

# The packages of the Debian root beyond the standard variant: a developer's
# machine (compilers, Qt, a kernel and its headers, Go, Boost, npm).
bench_debian_packages=build-essential,cmake,git,qt6-base-dev,linux-image-amd64,linux-headers-amd64,python3-numpy,golang-go,libboost-all-dev,npm

# bench_debian_tree TREE prints a description of a fresh Debian 12 root at
# TREE, in the generator's words, built with mmdebstrap (needs root and
# Debian's mirror) or reused when the stamp beside it says it was built the
# same way. Its files are the packages' own, nobody's benchmark.
bench_debian_tree() {
    local tree=$1 stamp="$1.stamp" want t0 t1
    want="mmdebstrap --variant=standard --include=$bench_debian_packages bookworm"
    if [[ -d $tree && -f $stamp && $(cat "$stamp") == "$want" ]]; then
        echo "reusing $tree ($want)" >&2
        cat "$tree.info"
        return
    fi
    command -v mmdebstrap >/dev/null || { echo "bench: mmdebstrap is missing (scripts/setup.sh installs it)" >&2; return 2; }
    rm -rf "$tree" "$stamp" "$tree.info"
    t0=$(date +%s)
    # shellcheck disable=SC2086 # the options are a word list
    $want "$tree" http://deb.debian.org/debian >&2 || { echo "bench: mmdebstrap failed" >&2; return 1; }
    t1=$(date +%s)
    local dirs files hard links deepest bytes
    dirs=$(find "$tree" -xdev -type d | wc -l)
    files=$(find "$tree" -xdev -type f | wc -l)
    hard=$(find "$tree" -xdev -type f -links +1 | wc -l)
    links=$(find "$tree" -xdev -type l | wc -l)
    deepest=$(find "$tree" -xdev -type f -printf '%d\n' | sort -n | tail -1)
    bytes=$(find "$tree" -xdev -type f -printf '%s\n' | awk '{s += $1} END {printf "%.1f", s / 1073741824}')
    echo "tree $tree: $dirs directories, $files regular-file entries ($hard of them with more than one link), $links symbolic links, files up to depth $deepest, $bytes GiB apparent, shape debian ($want), built in $((t1 - t0)) s" |
        tee "$tree.info"
    echo "$want" >"$stamp"
}
