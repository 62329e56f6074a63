#!/usr/bin/env bash
# Builds the Debian packages with CPack into a temporary folder, shows each
# one's computed dependencies, runs lintian when it is installed (any error
# fails), unpacks them all with dpkg-deb -x (never installs them) and builds
# and runs the consumers against the unpacked tree, with the unpacked devsim.
#   package_test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/debs/*.deb)
[ ${#debs[@]} -ge 4 ] || fail "expected at least 4 packages, got ${#debs[@]}"
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "$name: Depends: $depends"
  # Computed by dpkg-shlibdeps: every package with a program or library needs libc.
  case "$name" in *-dev) ;; *) grep -q "libc6 (>=" <<<"$depends" || fail "$name: no computed dependencies" ;; esac
  dpkg-deb -x "$deb" "$work/root"
done
grep -q "libavcodec" <<<"$(dpkg-deb -f "$work"/debs/libvesk-client1_*.deb Depends)" \
  || fail "libvesk-client1 lacks its FFmpeg dependencies"
for deb in "$work"/debs/capture-export_*.deb; do
  [ -e "$deb" ] || continue
  grep -q "fonts-noto-cjk" <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "capture-export recommends no CJK font"
done

if command -v lintian >/dev/null; then
  rc=0
  report=$(lintian --fail-on error "${debs[@]}" 2>&1) || rc=$?
  grep -v "running with root privileges" <<<"$report" || true
  [ "$rc" -eq 0 ] || fail "lintian reports errors"
else
  echo "lintian is not installed: skipped"
fi

"$(dirname "$0")/consumer_test.sh" "$work/root/usr" "$work/root/usr/bin/devsim" "$work/consumers"
