#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those missing.
# Quiet and idempotent; runs as root, or through sudo otherwise.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libtomlplusplus-dev
  fonts-wqy-microhei fontconfig
  libcli11-dev nlohmann-json3-dev
  # Qt's own Chinese texts for dialogs and buttons; the C library's Chinese
  # system messages.
  qt6-translations-l10n libc-l10n
  # The package and its installed check (scripts/package.sh, package-check.sh).
  dpkg-dev file man-db lintian desktop-file-utils
  libsqlite3-dev libpq-dev postgresql qt6-charts-dev
  # The format check (scripts/format-check.sh) names its formatter by version.
  clang-format-14
  # The JSON contract's test checks rt8100ctl's output against dist/schema/.
  python3 python3-jsonschema
  # The handover report: drawn with cairo and pango, its Chinese text in a
  # CJK font the package depends on; its tests read the PDF back.
  libcairo2-dev libpango1.0-dev poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
