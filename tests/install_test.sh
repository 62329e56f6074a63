#!/usr/bin/env bash
# cmake --install into a temporary prefix (never the system), checks what an
# integrator relies on there, then builds and runs the consumers against it.
#   install_test.sh <build dir> <devsim>
set -euo pipefail
build=$1 devsim=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install: $*"; exit 1; }
for f in include/vesk/devlink.h include/vesk/vesk_client.h lib/libdevlink.so.1 lib/libvesk_client.so.1 \
         lib/libdevlink.so lib/libvesk_client.so lib/pkgconfig/devlink.pc lib/pkgconfig/vesk_client.pc \
         lib/cmake/vesk_client/vesk_client-config.cmake lib/cmake/vesk_client/vesk_client-config-version.cmake \
         bin/devsim bin/p2p_relay; do
  [ -e "$prefix/$f" ] || fail "$f missing"
done
[ ! -e "$prefix/include/devlink.h" ] || fail "a generic header name in the top-level include folder"
# Relocatable: no path of the build or the source in any installed text file.
if grep -rIl -e "$(cd "$build" && pwd)" -e "$(cd "$(dirname "$0")/.." && pwd)" "$prefix"; then
  fail "the files above name the build or source tree"
fi
for f in "$prefix"/lib/lib*.so.1 "$prefix"/bin/*; do
  ! readelf -d "$f" | grep -qE 'RUNPATH|RPATH' || fail "$f carries a RUNPATH"
done
# Without RUNPATH the programs find the libraries through the loader path.
for p in "$prefix"/bin/*; do
  LD_LIBRARY_PATH=$prefix/lib "$p" --version | grep -qx "$(basename "$p") [0-9]*\.[0-9]*\.[0-9]*" || fail "$p --version"
done

"$(dirname "$0")/consumer_test.sh" "$prefix" "$devsim" "$work/consumers"
