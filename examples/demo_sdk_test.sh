#!/usr/bin/env bash
# Runs demo_sdk against a devsim program on a loopback address of its own: it
# must list the faces and download the first picture (status 0); against a
# device whose texts fill their fields with no NUL it must print each picture
# path within its 264-byte field (263 characters) and never read past it.
#   demo_sdk_test.sh <devsim> <demo_sdk>
set -euo pipefail
devsim=$1 demo=$2
. "$(dirname "$0")/start_devsim.sh"
out=$(mktemp -d)
printed=$(mktemp)
trap 'stop_devsim; rm -rf "$devsim_log" "$out" "$printed"' EXIT

start_devsim "$devsim" --user admin --password secret
"$demo" --address "$address" --user admin --password secret --out "$out" >"$printed" \
  || { cat "$printed"; echo "demo_sdk failed against a plain device"; exit 1; }
ls "$out"/*.jpg >/dev/null || { echo "no picture downloaded"; exit 1; }
stop_devsim

start_devsim "$devsim" --user admin --password secret --full-width-texts
set +e
"$demo" --address "$address" --user admin --password secret --out "$out" >"$printed"
rc=$?
set -e
cat "$printed"
# The padded paths name no file on the device: the download step fails.
[ "$rc" -eq 1 ] || { echo "demo_sdk exited with $rc, expected 1"; exit 1; }
paths=$(grep -E '^ +(\[[0-9]+\] )?/record/' "$printed" | sed -E 's/^ +(\[[0-9]+\] )?//')
[ -n "$paths" ] || { echo "no picture paths printed"; exit 1; }
while IFS= read -r p; do
  [ "${#p}" -eq 263 ] || { echo "a path of ${#p} characters was printed, expected 263"; exit 1; }
done <<<"$paths"
echo "demo_sdk: faces listed within their fields"
