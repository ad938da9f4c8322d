#!/bin/sh
# Runs one Windows program under Wine for ctest. Under load Wine now and then
# fails to start a program at all ("Application could not be started"), which
# says nothing about the program, so only such a start is tried once more.
# Whatever the program itself did stands as it is.
# Usage: wine_run.sh WINE PROGRAM [ARGUMENTS...]
wine=$1
shift
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
    "$wine" "$@" >"$out" 2>"$err"
    result=$?
    if [ "$result" -eq 0 ] || ! grep -qs "Application could not be started" "$out" "$err"; then
        break
    fi
    echo "wine_run.sh: Wine did not start $1 (attempt $attempt)" >&2
done
cat "$out"
cat "$err" >&2
exit "$result"
