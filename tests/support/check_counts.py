"""The counted checks of the Python test scripts (tests/windows/,
tests/release/): each check prints "ok:" or "FAILED:" with what it found,
and the script ends with one line "NAME: N passed, N failed", as the shell
tests' scripts/lib/checks.sh does.
"""

passed = 0
failed = 0


def check(what, got, expected):
    """Counts one check: `got` must equal `expected`."""
    global passed, failed
    if got == expected:
        print(f"  ok: {what}: {got!r}")
        passed += 1
    else:
        print(f"  FAILED: {what}: {got!r}, expected {expected!r}")
        failed += 1


def summary(name):
    """Prints the closing line; the script's exit status (1 on a failure)."""
    print(f"{name}: {passed} passed, {failed} failed")
    return 1 if failed else 0
