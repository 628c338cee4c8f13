#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: prints nothing and touches nothing when all are present.
set -euo pipefail

# nifti1.h, which nifti1_io.h includes, ships in libnifti2-dev; the i386
# build takes it from there too (libnifti2-dev is no multi-arch package:
# its i386 form would remove the 64-bit one). The 32-bit programs
# (make linux32) need the i386 architecture, the multilib compiler and the
# i386 NIfTI, znz and zlib archives; qemu-user runs them on a kernel that
# runs no 32-bit code itself, as some virtual machines' do not. The
# Windows programs (make windows) need the mingw-w64 compiler and its zlib,
# and Debian's NIfTI source, which apt-get source (dpkg-dev) fetches from
# deb-src entries made from the machine's own package sources
# (scripts/deb-src.sh); wine runs them in the tests, without the
# recommended packages (a desktop's worth). GNU parallel runs the README's
# cohort line that uses it, in the tests.
packages=(
  g++ make cmake pkg-config time clang libclang-rt-14-dev strace
  libniftiio-dev libnifti2-dev libznz-dev zlib1g-dev libsvm-dev
  libgtest-dev libbenchmark-dev
  mricron-data python3-nibabel
  parallel
  g++-multilib libniftiio-dev:i386 libznz-dev:i386 zlib1g-dev:i386 qemu-user
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing+=("$p") ;;
  esac
done

# Whether apt-get source can find Debian's NIfTI source.
sources=1
apt-cache showsrc nifticlib 2>/dev/null | grep -q '^Package: nifticlib$' || sources=0

[ ${#missing[@]} -eq 0 ] && [ $sources -eq 1 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  what="${missing[*]}"
  [ $sources -eq 1 ] || what="$what${what:+, }deb-src entries (scripts/deb-src.sh)"
  echo "install-deps: missing $what and neither root nor sudo" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ $sources -eq 0 ]; then
  echo "install-deps: adding source package entries for Debian's NIfTI source"
  "${SUDO[@]}" bash "$(dirname "$0")/deb-src.sh"
fi
# The i386 packages come from the i386 architecture's package lists.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${SUDO[@]}" dpkg --add-architecture i386
fi
# A fresh machine's package lists may be empty: refresh them first.
"${SUDO[@]}" apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
