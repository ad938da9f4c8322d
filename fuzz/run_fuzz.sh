#!/usr/bin/env bash
# Replays each fuzz target's committed seed corpus, then fuzzes each target for
# the given number of seconds. New inputs go to a temporary directory, never into
# the committed corpus. Fails on any crash, leak, time-out or sanitizer report.
# Usage: fuzz/run_fuzz.sh <build-dir> <seconds>
set -euo pipefail

if (($# != 2)); then
    echo "usage: $0 <build-dir> <seconds>" >&2
    exit 2
fi
BUILD_DIR="$(cd "$1" && pwd)"
SECONDS_PER_TARGET="$2"
FUZZ_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
TARGETS=(fuzz_parse_frame fuzz_receive_path fuzz_push_cycle fuzz_web_request)
# The longest input each target makes. A cycle needs only a few steps, so
# half a kilobyte (a hundred steps or so, dozens of cycles) reaches every
# state, while longer inputs mostly repeat them at a fraction of the runs.
# A web request's head may reach 8 KiB; a little more tries the limit.
declare -A MAX_LEN=([fuzz_parse_frame]=16384 [fuzz_receive_path]=16384 [fuzz_push_cycle]=512
                    [fuzz_web_request]=12288)

WORK_DIR="$(mktemp -d)"
# Kept on failure so the crashing input can be replayed.
trap 'rm -rf "$WORK_DIR"' EXIT

# run_target TARGET: its replay, then its run; non-zero on any finding. Each
# step is checked by itself, since a function called as a condition runs
# without errexit.
run_target() {
    local target="$1"
    local binary="$BUILD_DIR/bin/$target"
    local corpus="$FUZZ_DIR/corpus/$target"
    local new_inputs="$WORK_DIR/$target"
    mkdir -p "$new_inputs"

    echo "=== $target: replaying $(find "$corpus" -type f | wc -l) seed inputs"
    "$binary" -error_exitcode=77 "$corpus"/* || return 1

    echo "=== $target: fuzzing for $SECONDS_PER_TARGET s"
    "$binary" -error_exitcode=77 -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
        -max_len="${MAX_LEN[$target]}" -print_final_stats=1 \
        -artifact_prefix="$WORK_DIR/$target-" "$new_inputs" "$corpus" >"$WORK_DIR/$target.out" 2>&1
    local status=$?
    cat "$WORK_DIR/$target.out"
    ((status == 0)) || return 1
    local runs
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$WORK_DIR/$target.out")"
    echo "=== $target: ${runs:-0} runs in $SECONDS_PER_TARGET s," \
        "$((${runs:-0} / SECONDS_PER_TARGET)) runs a second"
}

# The targets run side by side, as many at once as there are cores, so each
# still has a core to itself for its whole time. Their outputs follow in order.
for target in "${TARGETS[@]}"; do
    while (($(jobs -rp | wc -l) >= $(nproc))); do
        wait -n || true
    done
    (
        if run_target "$target"; then status=0; else status=1; fi
        echo "$status" >"$WORK_DIR/$target.status"
    ) >"$WORK_DIR/$target.log" 2>&1 &
done
wait
failed=()
for target in "${TARGETS[@]}"; do
    cat "$WORK_DIR/$target.log"
    [[ "$(cat "$WORK_DIR/$target.status" 2>/dev/null)" == 0 ]] || failed+=("$target")
done
if ((${#failed[@]})); then
    trap - EXIT
    echo "FUZZING FAILED: ${failed[*]}; crashing inputs under $WORK_DIR" >&2
    exit 1
fi
echo "FUZZING PASSED"
