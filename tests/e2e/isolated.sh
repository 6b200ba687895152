#!/bin/sh
# Runs a command in a network namespace of its own with only the loopback interface up, so that nothing the
# program under test tries to reach (the update host, the cloud) leaves the machine. Without the right to
# make a namespace it runs the command as it is.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up 2>/dev/null || true; exec "$@"' isolated "$@"
fi
exec "$@"
