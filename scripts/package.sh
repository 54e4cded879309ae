#!/usr/bin/env bash
# package.sh [OUT]: builds the Debian packages lanflash and lanflash-devsim
# with dpkg-buildpackage from a copy of this tree (what git tracks, as it is
# in the work tree), checks them with lintian, and leaves the .deb files in
# OUT (default: build-deb). The version is the one of CMakeLists.txt, which
# debian/changelog must carry too. Needs dpkg-dev, debhelper and lintian
# (scripts/install-deps.sh installs them).
#
# dpkg-buildpackage with debhelper rather than CPack: the maintainer scripts
# (group, permission overrides, capabilities), the dependencies found by
# dpkg-shlibdeps, stripping, changelog, copyright and md5sums all come as
# for Debian's own packages, and lintian checks the result as it checks
# theirs; CPack's packages miss most of that.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-deb}")
version=$(sed -n 's/^project(lanflash VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -S Version)
if [ "$version" != "$changelog" ]; then
  echo "package.sh: CMakeLists.txt has version $version, debian/changelog $changelog" >&2
  exit 1
fi
# A fixed place under OUT, so that a second build finds its objects in ccache.
src=$out/work/lanflash-$version
rm -rf "$out/work"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$src"
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$out/work CCACHE_NOHASHDIR=1
fi
export DEB_BUILD_OPTIONS="nocheck parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}"
(cd "$src" && dpkg-buildpackage -b -us -uc)
lintian --fail-on error "$out"/work/*.changes
cp "$out"/work/lanflash_"$version"_*.deb "$out"/work/lanflash-devsim_"$version"_all.deb "$out"/
rm -rf "$out/work"
ls "$out"/*.deb
