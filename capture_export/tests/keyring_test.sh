#!/usr/bin/env bash
# Runs the keyring cases of the helper tests in a D-Bus session of their own
# with an unlocked gnome-keyring (a throw-away password), so that the password
# key goes to a real Secret Service.  Skips (status 0, a line saying so)
# where dbus-run-session or gnome-keyring-daemon is missing.
#   keyring_test.sh <capture_export_helpers_test>
set -euo pipefail
test_program=$1
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "keyring test skipped: no $tool"; exit 0; }
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data CAPTURE_EXPORT_TEST_KEYRING=1
dbus-run-session -- bash -c '
  printf "keyring-test" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  "$0" --gtest_filter="ParamSecretKeyring.*"' "$test_program"
