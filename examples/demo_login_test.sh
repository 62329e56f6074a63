#!/usr/bin/env bash
# Runs demo_login against a devsim program on a loopback address of its own:
# the right password must log in (status 0), a wrong one be refused (status 2),
# and an address without a device give status 1.
#   demo_login_test.sh <devsim> <demo_login>
set -euo pipefail
devsim=$1 demo=$2
. "$(dirname "$0")/../tests/devsim.sh"
start_devsim "$devsim" admin secret
address=$DEVSIM_ADDRESS

expect() {
  local want=$1; shift
  set +e
  "$demo" "$@"
  local rc=$?
  set -e
  [ "$rc" -eq "$want" ] || { echo "demo_login $* exited with $rc, expected $want"; exit 1; }
}
expect 0 --address "$address" --user admin --password secret
expect 2 --address "$address" --user admin --password wrong
expect 2 --address "$address" --user nobody --password secret
stop_devsim
expect 1 --address "$address" --password secret
echo "demo_login: all verdicts as expected"
