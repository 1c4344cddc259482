#!/usr/bin/env bash
# Installs what diskpie needs to build, test and benchmark (and profile: perf) on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake pkg-config git ca-certificates clang-format \
  qt6-base-dev libqt6opengl6-dev qt6-tools-dev qt6-tools-dev-tools libqt6uitools6 qt6-qpa-plugins libgl-dev \
  libplist-dev libsqlite3-dev sqlite3 \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  dpkg locales shared-mime-info xdg-utils fonts-dejavu-core dbus-daemon \
  xvfb xauth ncdu gdu time linux-perf \
  openssh-server openssh-client sshfs fuse3 \
  libncurses-dev ncurses-term tmux groff-base \
  debhelper devscripts lintian
# A locale whose decimal mark is a comma, for the size text tests.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
