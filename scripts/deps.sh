# Debian 12 packages the project needs; sourced by start.sh and test.sh.
#   need_packages PACKAGE...     installs those not installed yet (as root or
#                                through sudo); does nothing when all are there.
#   missing_packages PACKAGE...  prints those not installed yet, one a line.

# BUILD_PACKAGES are debian/control's Build-Depends (debhelper for
# debhelper-compat) and build-essential, which Debian assumes: a test
# (package_build_depends) holds the two lists together.
BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libxcb1-dev libx11-dev
  libwayland-dev
  debhelper librsvg2-bin
)
# What the program loads at run time (Qt's platform plugins, the GL driver,
# EGL for Wayland) and a font for its menus: start.sh and the tests run it.
RUN_PACKAGES=(
  qt6-qpa-plugins libgl1-mesa-dri qt6-wayland libegl1
  fonts-dejavu-core
)
TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox xdotool wmctrl x11-utils x11-xserver-utils imagemagick
  dbus-daemon dbus-bin at-spi2-core python3-pyatspi
  desktop-file-utils dpkg-dev file python3 lintian appstream man-db
  sway xwayland wtype grim util-linux passwd weston
)

missing_packages() {  # missing_packages PACKAGE...: prints those not installed
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

need_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
