#!/usr/bin/env bash
# Makes the NIfTI-1 library and its znz layer for the Windows build from
# Debian's source package of it, under the build folder:
#   scripts/nifti-windows.sh <build folder> [jobs]
# leaves <build folder>/nifti/{include/nifti,lib} (static archives, with
# zlib). The source is fetched with `apt-get source` into
# <build folder>/nifti-source, never into the repo; the package sources
# need deb-src entries (scripts/deb-src.sh, which scripts/install-deps.sh
# runs). Does nothing when the library is there.
set -euo pipefail

build=$(realpath -m "$1")
jobs=${2:-2}
here=$(cd "$(dirname "$0")/.." && pwd)
prefix="$build/nifti"

[ -f "$prefix/lib/libniftiio.a" ] && [ -f "$prefix/lib/libznz.a" ] && exit 0

echo "nifti-windows: making the NIfTI library for Windows from Debian's nifticlib source"
src="$build/nifti-source"
rm -rf "$src" "$build/nifti-build" "$prefix"
mkdir -p "$src"
(cd "$src" && apt-get source -qq nifticlib >/dev/null 2>&1) || {
  echo "nifti-windows: apt-get source nifticlib failed (are there deb-src entries? make deps adds them)" >&2
  exit 1
}
dir=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'nifticlib-*' | head -n 1)
[ -n "$dir" ] || { echo "nifti-windows: no nifticlib source in $src" >&2; exit 1; }

# The library alone: no NIfTI-2, CIFTI or FSL code, no tools or tests.
log="$build/nifti-build.log"
quiet() { "$@" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }; }
: >"$log"
# The source's version is looked up with git: not in the repo around it.
export GIT_CEILING_DIRECTORIES="$src"
quiet cmake -S "$dir" -B "$build/nifti-build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-windows.cmake" \
  -DKEY_WINDOWS_NIFTI="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
  -DUSE_NIFTI2_CODE=OFF -DUSE_CIFTI_CODE=OFF -DUSE_FSL_CODE=OFF -DUSE_NIFTICDF_CODE=OFF \
  -DNIFTI_BUILD_APPLICATIONS=OFF -DNIFTI_BUILD_TESTING=OFF -DBUILD_TESTING=OFF \
  -DNIFTI_INSTALL_INCLUDE_DIR=include/nifti -DCMAKE_INSTALL_PREFIX="$prefix"
quiet cmake --build "$build/nifti-build" -j "$jobs"
quiet cmake --install "$build/nifti-build"
# Where the install put the archives (lib, lib64, bin...): in lib.
for a in libniftiio.a libznz.a; do
  [ -f "$prefix/lib/$a" ] || cp "$(find "$build/nifti-build" -name "$a" | head -n 1)" "$prefix/lib/$a"
done
