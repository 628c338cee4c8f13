#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: prints nothing and touches nothing when all are present.
set -euo pipefail

# nifti1.h, which nifti1_io.h includes, ships in libnifti2-dev.
packages=(
  g++ make cmake pkg-config time clang libclang-rt-14-dev strace
  libniftiio-dev libnifti2-dev libznz-dev zlib1g-dev libsvm-dev
  libgtest-dev libbenchmark-dev
  mricron-data python3-nibabel
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing+=("$p") ;;
  esac
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine's package lists may be empty: refresh them first.
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
