#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing:
# Debian packages through apt-get, and the page's npm packages through `npm ci`
# with the committed lockfile. Safe to run again; it does nothing when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev nlohmann-json3-dev libbrotli-dev libsodium-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libarchive-dev libsqlite3-dev libnlopt-dev
  libxml2-dev libcmark-dev libtesseract-dev libleptonica-dev tesseract-ocr-eng
  emscripten nodejs
  xvfb xauth openbox wmctrl xdotool iproute2 x11-apps
  chromium minisign brotli openssl ca-certificates
  clang libclang-rt-14-dev
  # clang's OpenMP, for the sanitizer tree's OCR library
  libomp-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node and npm may come from outside Debian's archive; only install Debian's
# nodejs when no node is on the PATH at all.
if command -v node >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "install-deps: npm is missing (Node.js 20 or newer with npm is needed)" >&2
  exit 1
fi

# npm packages: reinstall whenever the lockfile changed since the last install.
lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
stamp=node_modules/.kinetrix-lock-hash
if [[ ! -f $stamp || "$(cat "$stamp")" != "$lock_hash" ]]; then
  echo "install-deps: npm ci"
  npm ci --no-audit --no-fund
  echo "$lock_hash" > "$stamp"
fi
