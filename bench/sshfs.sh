#!/usr/bin/env bash
# A scan over sshfs, the way a device's tree usually reaches Linux: an sshd of
# the script's own on 127.0.0.1 (temporary host and client keys, its own
# configuration and port) serves a synthetic tree; sshfs mounts it, directly
# and through a delaying TCP proxy (bench_delay_proxy) that adds a round trip;
# diskpie --json, gdu and ncdu scan the mount, round-robin. Every run gets a
# fresh mount, so no run is served from the cache of the one before (sshfs
# keeps listings and attributes for 20 s). Prints a Markdown table of median
# wall times and the ratios diskpie/gdu and diskpie/ncdu per round trip, with
# a bare parallel walk (bench_bare_walk: getdents64 and fstatat, nothing kept)
# for the floor the mount itself sets.
#
# usage: bench/sshfs.sh [options] [DISKPIE]
#   DISKPIE          the diskpie program (default build-bench/app/diskpie)
#   --tree DIR       where the tree is built or reused (default /tmp/diskpie-bench-sshfs-tree[-device])
#   --files N        regular-file entries in the tree (default 20000; 1/10 as many folders)
#   --rounds N       rounds of the round-robin (default 3)
#   --rtt "MS ..."   round trips to add, in milliseconds (default "0 4"; 0 is no proxy)
#   --plain          no device layout (by default the tree has private/var/mobile/..., apps, ...)
#   --options "O;.." sshfs -o option sets to measure, separated by ';' (default ";max_conns=4",
#                    i.e. sshfs's defaults, then four SSH connections)
# Stops everything it started on every exit. Needs /dev/fuse, sshd, sshfs (scripts/setup.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
diskpie="$repo/build-bench/app/diskpie"
tree=
files=20000
rounds=3
rtts="0 4"
optionsets=";max_conns=4"
device=--device
while (($#)); do
    case "$1" in
    --tree) tree=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --rtt) rtts=$2; shift 2 ;;
    --options) optionsets=$2; shift 2 ;;
    --plain) device=; shift ;;
    -h | --help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "sshfs.sh: unknown option $1" >&2; exit 2 ;;
    *) diskpie=$1; shift ;;
    esac
done
[[ -n $tree ]] || tree=/tmp/diskpie-bench-sshfs-tree${device:+-device}
diskpie=$(realpath "$diskpie")
[[ -x $diskpie ]] || { echo "sshfs.sh: no diskpie program at $diskpie" >&2; exit 2; }
build=$(cd "$(dirname "$diskpie")/.." && pwd)
[[ -f $build/CMakeCache.txt ]] || build="$repo/build-bench"
maketree="$build/bench/bench_make_tree"
proxy="$build/bench/bench_delay_proxy"
barewalk="$build/bench/bench_bare_walk"
if [[ ! -x $maketree || ! -x $proxy || ! -x $barewalk ]]; then
    echo "sshfs.sh: building bench_make_tree, bench_delay_proxy and bench_bare_walk in $build" >&2
    cmake --build "$build" --target bench_make_tree bench_delay_proxy bench_bare_walk -j8 >&2
fi
for tool in /usr/sbin/sshd ssh-keygen sshfs fusermount3 gdu ncdu; do
    command -v "$tool" >/dev/null || { echo "sshfs.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
[[ -r /dev/fuse && -w /dev/fuse ]] || { echo "sshfs.sh: /dev/fuse is missing or not usable" >&2; exit 2; }

# shellcheck source=bench/bench_tree.sh
source "$here/bench_tree.sh"
treeinfo=$(bench_tree "$tree" "$files" "$device" "$maketree")
chmod 755 "$tree"
echo "sshfs.sh: $treeinfo" >&2

work=$(mktemp -d /tmp/diskpie-bench-sshfs.XXXXXX)
mnt=$work/mnt
mkdir "$mnt"
sshd_pid=
proxy_pid=
cleanup() {
    mountpoint -q "$mnt" && fusermount3 -u -z "$mnt"
    [[ -z $proxy_pid ]] || kill "$proxy_pid" 2>/dev/null || true
    [[ -z $sshd_pid ]] || kill "$sshd_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A port nothing listens on.
free_port() {
    local p
    while :; do
        p=$((20000 + RANDOM % 40000))
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
    done
}
wait_port() {
    local i
    for ((i = 0; i < 500; i++)); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.01
    done
    echo "sshfs.sh: nothing listens on port $1" >&2
    exit 1
}

ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
[[ $(id -u) -ne 0 ]] || mkdir -p /run/sshd
sshd_port=$(free_port)
cat >"$work/sshd_config" <<CONFIG
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
LogLevel ERROR
CONFIG
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
wait_port "$sshd_port"

user=$(id -un)
mount_tree() { # PORT OPTIONS
    local extra=()
    [[ -z $2 ]] || extra=(-o "$2")
    sshfs -F /dev/null -p "$1" -o IdentityFile="$work/client_key" -o IdentitiesOnly=yes \
        -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes "${extra[@]}" \
        "$user@127.0.0.1:$tree" "$mnt"
}

# Another process looking into the mount (a scan of /tmp, say) keeps it busy
# for a moment; after a few tries it is detached.
unmount_tree() {
    local i
    for ((i = 0; i < 20; i++)); do
        fusermount3 -u "$mnt" 2>/dev/null && return
        sleep 0.1
    done
    fusermount3 -u -z "$mnt"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
names=(diskpie gdu ncdu bare)
declare -A cmd=(
    [bare]="$barewalk --threads $(nproc) $mnt"
    [diskpie]="$diskpie --json --root $mnt"
    [gdu]="gdu -n -p -c $mnt"
    [ncdu]="ncdu -o /dev/null $mnt"
)
direct=$("$diskpie" --json --root "$tree" | grep -o '"filename":' | wc -l)

echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); sources at $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo "?")"
echo "Machine: $(nproc) cores, Linux $(uname -r); $(sshfs --version 2>&1 | grep -i "^sshfs version" | head -1), $(ssh -V 2>&1), gdu $(gdu --version 2>&1 | sed -n 's/^Version:[[:space:]]*//p'), $(ncdu -v 2>&1 | head -1)"
echo "Tree: ${treeinfo#tree }"
echo
echo "| round trip added | sshfs -o | diskpie s | gdu s | ncdu s | bare walk s | diskpie / gdu | diskpie / ncdu |"
echo "|---:|---|---:|---:|---:|---:|---:|---:|"
IFS=';' read -r -a sets <<<"$optionsets"
((${#sets[@]})) || sets=("")
for rtt in $rtts; do
    port=$sshd_port
    if [[ $rtt != 0 ]]; then
        port=$(free_port)
        "$proxy" --listen "$port" --to "$sshd_port" --delay-ms "$(awk -v r="$rtt" 'BEGIN {print r / 2}')" \
            --lifetime 3600 &
        proxy_pid=$!
        wait_port "$port"
    fi
    for opts in "${sets[@]}"; do
        for n in "${names[@]}"; do : >"$work/$n"; done
        for ((r = 0; r < rounds; r++)); do
            for ((i = 0; i < ${#names[@]}; i++)); do
                n=${names[(i + r) % ${#names[@]}]}
                mount_tree "$port" "$opts"
                t0=$(date +%s%N)
                # shellcheck disable=SC2086 # the commands are word lists
                ${cmd[$n]} >"$work/out" 2>"$work/err" || { echo "sshfs.sh: $n failed:" >&2; cat "$work/err" >&2; exit 1; }
                t1=$(date +%s%N)
                echo $(((t1 - t0) / 1000000)) >>"$work/$n"
                if [[ $n == diskpie ]]; then
                    seen=$(grep -o '"filename":' "$work/out" | wc -l)
                    [[ $seen == "$direct" ]] || echo "sshfs.sh: over the mount diskpie filed $seen files, directly $direct" >&2
                fi
                unmount_tree
            done
            echo "sshfs.sh: rtt $rtt ms, options '${opts:-defaults}': round $((r + 1))/$rounds done" >&2
        done
        awk -v rtt="$rtt" -v o="${opts:-(defaults)}" -v d="$(median <"$work/diskpie")" -v g="$(median <"$work/gdu")" \
            -v n="$(median <"$work/ncdu")" -v b="$(median <"$work/bare")" 'BEGIN {
            printf "| %s ms | %s | %.2f | %.2f | %.2f | %.2f | **%.2f** | **%.2f** |\n", rtt, o, d / 1000, g / 1000, n / 1000, b / 1000, d / g, d / n
        }'
    done
    if [[ -n $proxy_pid ]]; then
        kill "$proxy_pid"
        wait "$proxy_pid" 2>/dev/null || true
        proxy_pid=
    fi
done
echo
echo "Medians of $rounds interleaved rounds, each run on a fresh mount; diskpie filed $direct files directly."
