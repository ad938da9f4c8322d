# Sourced by the end-to-end cases that drive tools of the machine's.
# need_tools TOOL...: each must be on PATH. Where one is missing the case is
# skipped (exit 77), but not under CI: the test suite installs every tool the
# cases use, so there a missing one is a missing install step, and the case
# fails instead of hiding it behind a skip.
need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null && continue
        if [[ "${CI:-}" == true ]]; then
            echo "FAIL: $tool is not installed, and under CI every tool the cases use must be"
            exit 1
        fi
        echo "SKIP: $tool is not installed"
        exit 77
    done
}
