#!/usr/bin/env bash
# Builds the two consumer programs against an installed tree, nothing else:
# the C one with the compiler and pkg-config alone, the C++ one with CMake and
# find_package.  Then runs each against devsim: log in, print the device
# information.
#   consumer_test.sh <prefix> <devsim> <work dir>
set -euo pipefail
prefix=$1 devsim=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../examples/start_devsim.sh"
mkdir -p "$work"
libdir=$(cd "$(dirname "$(find "$prefix" -name vesk_client.pc -path "*/pkgconfig/*" | head -1)")/.." && pwd)

# Only the installed tree's .pc files, not the system's.
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig
pkg-config --exists --print-errors 'vesk_client >= 1.0'
echo "pkg-config: $(pkg-config --cflags --libs vesk_client)"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -pedantic -Werror -o "$work/consumer_c" "$here/consumer/consumer.c" \
  $(pkg-config --cflags --libs vesk_client)

cmake -S "$here/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF | grep 'vesk_client '
cmake --build "$work/cmake" >/dev/null

# The installed libraries carry no RUNPATH; the loader finds them here.
export LD_LIBRARY_PATH=$libdir
start_devsim "$devsim" --user admin --password secret
for program in "$work/consumer_c" "$work/cmake/consumer_cpp"; do
  out=$("$program" "$address" admin secret)
  echo "$out"
  grep -q "login 0 " <<<"$out" || { echo "$(basename "$program"): no login"; exit 1; }
  grep -q "device text 0: ." <<<"$out" || { echo "$(basename "$program"): no device information"; exit 1; }
done
if "$work/consumer_c" "$address" admin wrong >/dev/null; then
  echo "consumer_c: a wrong password was accepted"; exit 1
fi
echo "consumers: built against $prefix and run against devsim"
