#!/usr/bin/env bash
# Whether two diskpie programs write the same JSON for the shapes' trees: the
# document of `--json` and of `--json --disk-usage` of each tree, the header's
# "diskpie" member (version, time, capacity) left out, compared by checksum.
# The trees are the ones bench/scan.sh --shape NAME builds (scan.sh --make-only).
#
# usage: bench/json_compare.sh BASELINE [DISKPIE] [--shapes "home device ..."]
#   BASELINE  the diskpie the JSON must match (say, a build of the sources before a change)
#   DISKPIE   the one compared (default build-bench/app/diskpie)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
shapes="home device deep folder usr debian"
programs=()
while (($#)); do
    case "$1" in
    --shapes) shapes=$2; shift 2 ;;
    -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "json_compare.sh: unknown option $1" >&2; exit 2 ;;
    *) programs+=("$1"); shift ;;
    esac
done
((${#programs[@]} >= 1)) || { echo "json_compare.sh: a baseline program is needed" >&2; exit 2; }
base=${programs[0]}
current=${programs[1]:-$repo/build-bench/app/diskpie}

# The document's checksum, the header member taken out of its first line.
body() {
    "$@" 2>/dev/null | sed -E '1s/^\{"diskpie":\{[^{}]*\},/{/' | sha256sum | cut -c1-16
}

differ=0
for s in $shapes; do
    tree=/tmp/diskpie-bench-$s
    [[ -d $tree ]] || { echo "$s: no tree at $tree (bench/scan.sh --shape $s --make-only)"; differ=1; continue; }
    for mode in "" --disk-usage; do
        # shellcheck disable=SC2086 # an empty mode is no argument
        a=$(body "$base" --json $mode --root "$tree")
        # shellcheck disable=SC2086
        b=$(body "$current" --json $mode --root "$tree")
        if [[ $a == "$b" ]]; then
            echo "$s ${mode:---json}: same ($a)"
        else
            echo "$s ${mode:---json}: DIFFERENT ($a against $b)"
            differ=1
        fi
    done
done
exit $differ
