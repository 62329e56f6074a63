#!/bin/sh
# Checks that the SDK library exports every function its public header
# declares, and the members, vtables and typeinfo of both classes.
#   sdk_exports_check.sh LIBRARY HEADER
set -eu
lib=$1
header=$2
plain=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//')
demangled=$(nm -DC --defined-only "$lib" | cut -d' ' -f3- | sed 's/@@*VESK_CLIENT_1$//')
missing=0

for name in $(sed -n 's/^VESK_API [^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header"); do
  if ! printf '%s\n' "$plain" | grep -qx "$name"; then
    echo "missing flat function: $name"; missing=1
  fi
done

members=$(sed -n 's/^ *virtual [^(]*[ *]\(vesk_client_[A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort -u)
for name in $members vesk_client_alloc vesk_client_free vesk_client_isconnect vesk_client_recv_stop \
            vesk_client_recv_isstop vesk_client_set_command_deadline vesk_client_get_command_deadline \
            vesk_client_set_stall_limit vesk_client_get_stall_limit vesk_client_cancel \
            vesk_client_set_state_callback vesk_client_set_reconnect; do
  if ! printf '%s\n' "$demangled" | grep -q "^VESKClient::$name("; then
    echo "missing member: VESKClient::$name"; missing=1
  fi
done
for sym in "VESKTempSDK::VESKTempSDKInit()" "VESKTempSDK::VESKTempSDKUnInit()" "VESKTempSDK::~VESKTempSDK()" \
           "VESKTempSDK::vesk_client_connect(" "VESKTempSDK::vesk_client_getcaptureface(" \
           "VESKTempSDK::vesk_client_download_file(" "vtable for VESKClient" "vtable for VESKTempSDK" \
           "typeinfo for VESKClient" "typeinfo for VESKTempSDK"; do
  if ! printf '%s\n' "$demangled" | grep -qF "$sym"; then
    echo "missing: $sym"; missing=1
  fi
done
# Nothing of the internals leaks out.
if printf '%s\n' "$demangled" | grep -q '^vesk::'; then
  echo "internal symbols exported:"; printf '%s\n' "$demangled" | grep '^vesk::'; missing=1
fi
[ $missing -eq 0 ] && echo "all exports present"
exit $missing
