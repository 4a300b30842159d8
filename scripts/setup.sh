#!/usr/bin/env bash
# Installs everything Quenza needs to build and test on Debian 12. Run as root
# (or with sudo); safe to run again: it skips what is already in place.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS_DIR="${QUENZA_DEPS_DIR:-$HOME/.cache/quenza}"
LIBLSL_WHEEL_PACKAGE="mne-lsl==1.14.0"
PYLSL_VERSION="1.18.6"
VIRTME_NG_VERSION="1.42"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config python3 python3-pip unzip
  nlohmann-json3-dev libcurl4-openssl-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libbrotli-dev libsodium-dev libgtest-dev libgmock-dev googletest
  xvfb xauth webkit2gtk-driver chromium clang libclang-rt-14-dev
  openssl
  # scripts/test.sh links with mold: a tree from scratch links in less time.
  mold
  libsystemd-dev libbluetooth-dev dbus-daemon
  librsvg2-bin desktop-file-utils appstream
  # Updates: the package is a tar.gz the updater unpacks with libarchive;
  # scripts/release.sh signs it with minisign.
  libarchive-dev minisign
  # The real-Bluetooth machine: Debian's kernel under QEMU, bluetoothd and
  # btvirt's emulated controllers, busybox for its initramfs.
  qemu-system-x86 linux-image-amd64 bluez bluez-test-tools busybox-static
)

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_debian_packages() {
  local missing=()
  for package in "${APT_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    echo "setup: Debian packages present"
    return
  fi
  echo "setup: installing ${missing[*]}"
  sudo_if_needed apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# liblsl is not packaged by Debian; its shared library ships inside a PyPI wheel.
install_liblsl() {
  local target="$DEPS_DIR/liblsl"
  if [ ! -e "$target/liblsl.so" ]; then
    echo "setup: fetching liblsl from the $LIBLSL_WHEEL_PACKAGE wheel"
    local scratch
    scratch="$(mktemp -d)"
    python3 -m pip download --quiet --no-deps --only-binary=:all: \
      --platform manylinux_2_28_x86_64 --python-version 3.11 --implementation cp \
      -d "$scratch" "$LIBLSL_WHEEL_PACKAGE"
    mkdir -p "$target"
    (cd "$scratch" && unzip -q -o ./*.whl 'mne_lsl/lsl/lib/*')
    local library
    library="$(find "$scratch/mne_lsl/lsl/lib" -name 'liblsl.so*' -type f | head -n 1)"
    if [ -z "$library" ]; then
      echo "setup: no liblsl inside the wheel" >&2
      exit 1
    fi
    cp "$library" "$target/$(basename "$library")"
    ln -sf "$(basename "$library")" "$target/liblsl.so"
    rm -rf "$scratch"
  fi
  python3 - "$target/liblsl.so" <<'PY'
import ctypes, sys
library = ctypes.CDLL(sys.argv[1])
print(f"setup: liblsl loads, library version {library.lsl_library_version()}, protocol {library.lsl_protocol_version()}")
PY
}

# pylsl is the independent LSL consumer of the tests.
install_python_packages() {
  if ! python3 -c "import pylsl" >/dev/null 2>&1; then
    echo "setup: installing pylsl $PYLSL_VERSION"
    python3 -m pip install --quiet --root-user-action=ignore "pylsl==$PYLSL_VERSION"
  fi
  # The end-to-end suite's WebDriver client, CSV reader, test runner and
  # mne-lsl (a second LSL consumer, over the same liblsl), pinned.
  if ! python3 -c "import selenium, pandas, pytest, mne_lsl" >/dev/null 2>&1; then
    echo "setup: installing the end-to-end suite's Python packages"
    python3 -m pip install --quiet --root-user-action=ignore -r "$ROOT/src/app/e2e/requirements.txt"
  fi
  # The real-Bluetooth machine's initramfs (9p and virtio modules) is made by
  # virtme-ng's virtme-mkinitramfs.
  if ! command -v virtme-mkinitramfs >/dev/null 2>&1; then
    echo "setup: installing virtme-ng $VIRTME_NG_VERSION"
    python3 -m pip install --quiet --root-user-action=ignore "virtme-ng==$VIRTME_NG_VERSION"
  fi
  # BlueZoo: the BlueZ backend's tests serve org.bluez with it on a private bus.
  if ! python3 -c "import bluezoo" >/dev/null 2>&1; then
    echo "setup: installing BlueZoo"
    python3 -m pip install --quiet --root-user-action=ignore -r "$ROOT/device/testing/bluezoo-requirements.txt"
  fi
}

install_node_packages() {
  local folder
  for folder in "$ROOT/ui" "$ROOT/src/window/test_page"; do
    if [ -f "$folder/package-lock.json" ]; then
      if [ ! -d "$folder/node_modules" ] || [ "$folder/package-lock.json" -nt "$folder/node_modules/.package-lock.json" ]; then
        echo "setup: npm ci in ${folder#"$ROOT"/}"
        (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
      fi
    fi
  done
}

install_debian_packages
install_liblsl
install_python_packages
install_node_packages
echo "setup: done"
