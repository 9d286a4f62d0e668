#!/usr/bin/env bash
# sioxfer demo, as the README runs it: no options, exit 0 with the file identical.
#   demo.sh SIOXFER NULLMODEM
. "$(dirname "$0")/lib.sh"
expect 0 demo "$SIOXFER" demo
says demo "Received file identical: 307200 bytes"
says demo "of the line's capacity of 11520 bytes/s"
echo "demo passed"
