#!/bin/sh
# Runs one Windows program under Wine for ctest. Under load Wine now and then
# fails to start a program at all: it says "Application could not be
# started", or the program ends with an error before printing a single byte.
# Neither says anything about the program, so only such a start is tried
# again. Whatever the program itself did stands as it is.
# Usage: wine_run.sh WINE PROGRAM [ARGUMENTS...]
wine=$1
shift
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
    "$wine" "$@" >"$out" 2>"$err"
    result=$?
    if [ "$result" -eq 0 ]; then
        break
    fi
    if ! grep -qs "Application could not be started" "$out" "$err" && [ -s "$out" ]; then
        break
    fi
    echo "wine_run.sh: Wine did not start $1 (attempt $attempt, exit code $result)" >&2
done
cat "$out"
cat "$err" >&2
exit "$result"
