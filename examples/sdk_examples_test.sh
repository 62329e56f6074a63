#!/usr/bin/env bash
# Runs the settings, calibration and transfer examples against a devsim
# program on a loopback address of its own and checks what they report.
#   sdk_examples_test.sh <devsim> <settings> <calibration> <transfer>
set -euo pipefail
devsim=$1 settings=$2 calibration=$3 transfer=$4
. "$(dirname "$0")/start_devsim.sh"
work=$(mktemp -d)
trap 'stop_devsim; rm -rf "$work" "$devsim_log"' EXIT
start_devsim "$devsim" --user admin --password secret
login=(--address "$address" --user admin --password secret)
fail() { echo "FAILED: $*"; exit 1; }

out=$("$settings" "${login[@]}" --threshold 37.5 --alarm off) || { echo "$out"; fail "settings"; }
echo "$out"
tail -1 <<<"$out" | grep -q "threshold 37.50 C, alarm off" || fail "settings did not read back what it set"
if out=$("$settings" "${login[@]}" --threshold 40); then fail "a threshold of 40 C was accepted"; fi
grep -q "set the threshold *-5 " <<<"$out" || { echo "$out"; fail "40 C not refused with -5"; }

out=$("$calibration" "${login[@]}" --reference 36.5 --reset yes) || { echo "$out"; fail "calibration"; }
echo "$out"
grep -q "^  state " <<<"$out" || fail "calibration printed no state"

head -c 1000000 /dev/urandom >"$work/file.bin"
head -c 300000 /dev/urandom >"$work/firmware.bin"
out=$("$transfer" "${login[@]}" --file "$work/file.bin" --firmware "$work/firmware.bin") \
  || { echo "$out"; fail "transfer"; }
echo "$out"
grep -q "^upload:.* 100%" <<<"$out" || fail "no upload progress up to 100%"
grep -q "^firmware upgrade *0 " <<<"$out" || fail "the firmware upgrade was not accepted"
echo "sdk examples: all results as expected"
