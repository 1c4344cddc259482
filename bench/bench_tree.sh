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
