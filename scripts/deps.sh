#!/usr/bin/env bash
# Installs what Caldora needs to build, run and test on Debian 12.
# Idempotent: only missing packages are installed; npm packages come from the lock file.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

debian_packages=(
  build-essential cmake ninja-build ccache pkg-config git python3 sqlite3 zstd curl openssl
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev libbrotli-dev libfontconfig-dev
  libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libsqlite3-dev libsqlitecpp-dev libre2-dev libarchive-dev zlib1g-dev libzstd-dev libbz2-dev liblzma-dev
  libpugixml-dev libpoppler-cpp-dev libidn2-dev libprotobuf-dev protobuf-compiler libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  webkit2gtk-driver xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools chromium
  xdg-utils desktop-file-utils
  python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0 at-spi2-core fonts-wqy-microhei
)

missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "[deps] installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f "$here/frontend/package.json" ]; then
  stamp="$here/frontend/node_modules/.caldora-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/frontend/package-lock.json" "$stamp"; then
    echo "[deps] installing frontend packages"
    (cd "$here/frontend" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$here/frontend/package-lock.json" "$stamp"
  fi
fi
