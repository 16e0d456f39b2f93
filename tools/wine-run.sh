#!/bin/sh
# Runs one Windows test binary under Wine, quietly.
WINEDEBUG=-all
export WINEDEBUG
exec wine "$@"
