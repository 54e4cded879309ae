#!/usr/bin/env bash
# make-images.sh [DIR] [MIB]: writes the big sample image rootfs.img (MIB MiB
# of random bytes, 8 by default) into DIR (the current directory by default:
# a package copied from the installed, read-only sample). It is made on demand
# rather than kept in git.
set -euo pipefail
dir=${1:-.}
mib=${2:-8}
[[ $mib =~ ^[0-9]+$ ]] || { echo "make-images.sh: MIB must be a number" >&2; exit 2; }
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$dir/rootfs.img.tmp"
mv "$dir/rootfs.img.tmp" "$dir/rootfs.img"
