#!/usr/bin/env bash
# Proves the README's quick start on a fresh machine: makes a minimal Debian 12
# root from this machine's own apt sources, puts a clean clone of the commit
# under test (HEAD) into it, and runs there, as root and with no display,
# exactly the README's two commands: the first (set-up, build, run), whose text
# report must appear, and the test command. Then it builds the Debian package
# (dpkg-buildpackage -b -us -uc), checks it with lintian, installs it in the
# root and runs the installed diskpie --version.
#
# Run as root: sudo scripts/fresh-check.sh
# FRESH_CHECK_LOGS=DIR keeps each step's whole log in DIR.
#
# Everything lives in one mktemp folder. On every exit, also after a failure or
# an interrupt, the processes inside the root are stopped, its mounts are
# undone in reverse order and the folder is removed; the folder is only
# removed once nothing is mounted below it, and never across file systems.
set -euo pipefail

die() {
  echo "fresh-check: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || die "needs root: sudo scripts/fresh-check.sh"

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --verify HEAD)
readme=$(git -C "$repo" show "$commit:README.md")

# The README's two commands: the first two sh blocks of its quick-start
# section, one line each.
mapfile -t commands < <(awk '
  /^## / { quick = /^## Quick start/ }
  quick && /^```sh$/ { block = 1; lines = 0; next }
  block && /^```$/ { block = 0; if (lines != 1) { print "MULTI"; exit } print cmd; next }
  block { cmd = $0; lines++ }' <<<"$readme")
if [ "${#commands[@]}" -lt 2 ] || [ "${commands[0]}" = MULTI ] || [ "${commands[1]}" = MULTI ]; then
  die "README.md's quick start needs two one-line sh blocks (set-up/build/run, then the tests)"
fi

base=$(realpath "${TMPDIR:-/tmp}")
case $base in *[!A-Za-z0-9/._-]*) die "TMPDIR must be a plain path: $base" ;; esac
work=$(mktemp -d "$base/diskpie-fresh.XXXXXXXXXX")
marker=$work/.diskpie-fresh-check
root=$work/root
logs=$work/logs
step_pid=
nstep=0
started=$SECONDS

# Mount points at or below the work folder, the latest first.
# shellcheck disable=SC2317 # this and the next two run from the exit trap
mounts_under_work() {
  awk -v w="$work" '$5 == w || index($5, w "/") == 1 { print $5 }' /proc/self/mountinfo | tac
}

# Signals every process whose root directory is inside the fresh root;
# fails when there was none.
# shellcheck disable=SC2317
signal_inside() {
  local sig=$1 p r found=1
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2>/dev/null) || continue
    case $r in
      "$root" | "$root"/*)
        kill -s "$sig" "${p#/proc/}" 2>/dev/null && found=0
        ;;
    esac
  done
  return "$found"
}

# shellcheck disable=SC2317
cleanup() {
  local rc=$? m t0=$SECONDS
  # A second interrupt must not cut the clean-up short and leave mounts behind.
  trap '' INT TERM
  trap - EXIT
  set +e
  # A step still running was interrupted: stop its process group.
  if [ -n "$step_pid" ] && kill -0 -- "-$step_pid" 2>/dev/null; then
    kill -s TERM -- "-$step_pid" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 -- "-$step_pid" 2>/dev/null || break
      sleep 0.5
    done
    kill -s KILL -- "-$step_pid" 2>/dev/null
  fi
  if signal_inside TERM; then
    sleep 2
    signal_inside KILL && sleep 1
  fi
  if [ -n "${FRESH_CHECK_LOGS:-}" ]; then
    mkdir -p -- "$FRESH_CHECK_LOGS" && cp -- "$logs"/*.log "$FRESH_CHECK_LOGS"/
  fi
  while read -r m; do
    umount "$m" 2>/dev/null || umount -l "$m" ||
      echo "fresh-check: cannot unmount $m" >&2
  done < <(mounts_under_work)
  if [ -n "$(mounts_under_work)" ]; then
    echo "fresh-check: still mounted below $work, so it is left in place:" >&2
    mounts_under_work >&2
    exit 1
  fi
  case $work in
    "$base"/diskpie-fresh.??????????)
      if [ -d "$work" ] && [ ! -L "$work" ] && [ -f "$marker" ]; then
        if rm -rf --one-file-system -- "$work"; then
          echo "fresh-check: removed the root: $((SECONDS - t0))s"
        else
          echo "fresh-check: could not remove all of $work" >&2
        fi
      fi
      ;;
    *) echo "fresh-check: not removing $work: not this check's folder" >&2 ;;
  esac
  [ "$rc" -eq 0 ] || echo "fresh-check: failed after $((SECONDS - started))s" >&2
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
: >"$marker"
mkdir "$logs"

# step NAME COMMAND...: runs COMMAND (a program) in its own process group with
# its output in its own log, and prints the step's time; a failure stops the
# check with the step's name and the end of its log.
log=
step() {
  local name=$1 t0=$SECONDS rc=0
  shift
  nstep=$((nstep + 1))
  log=$logs/$nstep.log
  echo "fresh-check: [$nstep] $name ..."
  setsid "$@" >"$log" 2>&1 </dev/null &
  step_pid=$!
  wait "$step_pid" || rc=$?
  step_pid=
  if [ "$rc" -ne 0 ]; then
    echo "fresh-check: FAILED: [$nstep] $name (exit $rc after $((SECONDS - t0))s); the end of its log:" >&2
    tail -n 80 "$log" | sed 's/^/  | /' >&2
    exit 1
  fi
  echo "fresh-check: [$nstep] $name: $((SECONDS - t0))s"
}

# The Debian 12 entries of this machine's apt sources, in both formats:
# one-line lines of type deb and deb822 stanzas, each kept to its bookworm
# suites and to type deb. Other repositories (and their keys) stay out.
write_sources() {
  local out=$1 f
  : >"$out/debian.list"
  : >"$out/debian.sources"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '{ sub(/#.*/, "") }
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) ~ /^bookworm(-|$)/) print
      }' "$f" >>"$out/debian.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush(   k, n, s, i, types, suites, out) {
        if (nkeys == 0) return
        types = 0; suites = ""
        n = split(val["types"], s, /[ \t]+/)
        for (i = 1; i <= n; i++) if (s[i] == "deb") types = 1
        n = split(val["suites"], s, /[ \t]+/)
        for (i = 1; i <= n; i++) if (s[i] ~ /^bookworm(-|$)/) suites = suites " " s[i]
        if (types && suites != "" && tolower(val["enabled"]) !~ /^ *no *$/) {
          for (k = 1; k <= nkeys; k++) {
            if (key[k] == "types") print "Types: deb"
            else if (key[k] == "suites") print "Suites:" suites
            else printf "%s", raw[k]
          }
          print ""
        }
        nkeys = 0; delete val
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { raw[nkeys] = raw[nkeys] $0 "\n"; val[key[nkeys]] = val[key[nkeys]] " " $0; next }
      {
        nkeys++
        key[nkeys] = tolower(substr($0, 1, index($0, ":") - 1))
        raw[nkeys] = $0 "\n"
        val[key[nkeys]] = substr($0, index($0, ":") + 1)
      }
      END { flush() }' "$f" >>"$out/debian.sources"
  done
  [ -s "$out/debian.list" ] || [ -s "$out/debian.sources" ] ||
    die "this machine's apt sources name no Debian 12 (bookworm) repository"
}

# The root's devices come from mmdebstrap; proc, sys, a private pts and shm are
# mounted here. The root becomes a mount point of its own, as / is on a real
# machine (tests make / private in a mount namespace of their own).
mount_root() {
  mount --bind "$root" "$root"
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5,nosuid,noexec devpts "$root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  # Name resolution for apt, as the machine it stands for would have it.
  rm -f "$root/etc/resolv.conf"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

# A README command runs in the clone as a new root login would run it: a clean
# environment without a display.
in_root=(chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c)

# The check itself sits in a function that ends the script, so that bash has
# read all of it before it starts: an edit of this file during a run cannot
# change what runs.
main() {
  echo "fresh-check: commit $commit in $work"
  # The work folder becomes a private mount so that no mount below it (nor its
  # removal) propagates to the rest of the machine.
  mount --bind "$work" "$work"
  mount --make-private "$work"
  command -v mmdebstrap >/dev/null ||
    step "install mmdebstrap" env DEBIAN_FRONTEND=noninteractive sh -c \
      'apt-get install -y -q mmdebstrap || { apt-get update -q && apt-get install -y -q mmdebstrap; }'

  mkdir "$work/apt"
  write_sources "$work/apt"
  sources=()
  for f in "$work/apt/debian.list" "$work/apt/debian.sources"; do [ -s "$f" ] && sources+=("$f"); done

  step "make a minimal Debian 12 root" \
    mmdebstrap --mode=root --variant=apt --format=directory --include=sudo bookworm "$root" "${sources[@]}"
  mount_root
  # shellcheck disable=SC2016 # expanded by the inner shell
  step "clone the commit under test" \
    sh -c 'git clone -q --no-local --no-checkout "$1" "$2" && git -C "$2" checkout -q --detach "$3"' \
    sh "$repo" "$root/root/diskpie" "$commit"

  step "README: ${commands[0]}" "${in_root[@]}" "cd /root/diskpie && ${commands[0]}"
  grep -qx 'Disk' "$log" || {
    echo "fresh-check: FAILED: the first command printed no report (no line \"Disk\"); the end of its log:" >&2
    tail -n 40 "$log" | sed 's/^/  | /' >&2
    exit 1
  }
  step "README: ${commands[1]}" "${in_root[@]}" "cd /root/diskpie && ${commands[1]}"
  grep -E '^[0-9]+% tests passed' "$log" | sed 's/^/fresh-check:   /'
  # A test that skips itself on a fresh machine usually points at a package
  # that setup.sh lacks.
  if grep -q '(Skipped)$' "$log"; then
    echo "fresh-check: tests that skipped themselves on the fresh root:"
    grep '(Skipped)$' "$log" | sort -u | sed 's/^[[:space:]]*/fresh-check:   /'
  fi

  # The Debian package, built from the clone as the README says, checked by
  # lintian, installed in the fresh root and run from there.
  # shellcheck disable=SC2016 # expanded by the inner shell
  step "build the Debian package" "${in_root[@]}" \
    'cd /root/diskpie && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -b -us -uc'
  version=$("${in_root[@]}" 'cd /root/diskpie && dpkg-parsechangelog -S Version')
  deb=/root/diskpie_${version}_amd64.deb
  step "lintian $deb" "${in_root[@]}" "lintian --fail-on error $deb"
  step "install $deb" "${in_root[@]}" "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $deb"
  step "the installed diskpie --version" "${in_root[@]}" "test -x /usr/bin/diskpie && /usr/bin/diskpie --version"
  grep -qx "diskpie $version" "$log" || {
    echo "fresh-check: FAILED: the installed diskpie did not say \"diskpie $version\":" >&2
    sed 's/^/  | /' "$log" >&2
    exit 1
  }

  echo "fresh-check: passed in $((SECONDS - started))s"
  exit 0
}
main "$@"
