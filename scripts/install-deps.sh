#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: prints nothing and touches nothing when all are present.
set -euo pipefail

# nifti1.h, which nifti1_io.h includes, ships in libnifti2-dev; the i386
# build takes it from there too (libnifti2-dev is no multi-arch package:
# its i386 form would remove the 64-bit one). The 32-bit programs
# (make linux32) need the i386 architecture, the multilib compiler and the
# i386 NIfTI, znz and zlib archives; qemu-user runs them on a kernel that
# runs no 32-bit code itself, as some virtual machines' do not.
packages=(
  g++ make cmake pkg-config time clang libclang-rt-14-dev strace
  libniftiio-dev libnifti2-dev libznz-dev zlib1g-dev libsvm-dev
  libgtest-dev libbenchmark-dev
  mricron-data python3-nibabel
  g++-multilib libniftiio-dev:i386 libznz-dev:i386 zlib1g-dev:i386 qemu-user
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
# The i386 packages come from the i386 architecture's package lists.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${SUDO[@]}" dpkg --add-architecture i386
fi
# A fresh machine's package lists may be empty: refresh them first.
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
