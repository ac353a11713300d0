#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: only packages that are not installed yet are fetched.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config git python3
  # libraries
  nlohmann-json3-dev libtomlplusplus-dev libspdlog-dev libfmt-dev libcli11-dev
  libboost-dev libcurl4-openssl-dev libcpp-httplib-dev libpcre2-dev libsqlite3-dev zlib1g-dev
  libhowardhinnant-date-dev libglib2.0-dev libdbusmenu-glib-dev
  libxtst-dev libx11-dev libxcb1-dev libxss-dev
  libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols
  libgtest-dev libgmock-dev libbenchmark-dev
  # running and testing: a virtual desktop with real notifications and injected input
  xvfb xdotool x11-utils dbus-daemon dbus-bin dbus-x11 dunst libnotify-bin procps time curl
  imagemagick
  # a second notification service, whose do-not-disturb is a mode
  mako-notifier
  # a program's wall clock set back or ahead, its monotonic clock left alone
  faketime
  # a Wayland compositor without a screen, keyboard input into it, and windows in it; weston
  # as a compositor without wlroots' protocols
  sway wtype foot weston
  # a status bar in it, and screenshots of it
  waybar grim
  # an X11 window manager with windows to focus: the window watcher's tests and run.sh's demo
  openbox wmctrl xterm
  # full desktops without a screen, for the window sources, the idle sources and the tray:
  # GNOME Shell (with GTK4 windows from gjs and the tray extension) and KWin; about 900 MB to
  # download (2.8 GB installed)
  gnome-shell kwin-wayland gjs gir1.2-gtk-4.0 gnome-shell-extension-appindicator
  # GNOME Shell's settings and gsettings
  dconf-service libglib2.0-bin
  # packaging and its checks: man pages, .deb dependencies, unit and desktop-entry checks
  help2man dpkg-dev file fakeroot systemd desktop-file-utils
  # hardening in CI: fuzzing with clang; the Windows build (SQLite's single-file form is
  # generated with tclsh, GoogleTest built from its sources), Wine to run it, NSIS for the
  # setup program
  clang libclang-rt-14-dev g++-mingw-w64-x86-64 tcl googletest wine wine64 nsis
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

# The foreign-toplevel protocol's description, which only wlroots' source package holds, into
# the cache folder that builds take it from.
fetch_protocol() { bash "$(dirname "$0")/wlroots_protocol.sh" > /dev/null; }

if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages present"
  fetch_protocol
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fetch_protocol
