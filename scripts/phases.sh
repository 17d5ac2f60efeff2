# Phases of a test run, sourced by scripts/test.sh.
#
#   phase NAME COMMAND...   runs COMMAND with its output in build/logs/,
#                           then counts what its test runner reported
#   phase_summary           prints the table of every phase and returns
#                           non-zero when any phase failed
#   phase_failures LOG      the failed tests' own messages in a log
#
# Counted from the runners' own closing lines: ctest, GoogleTest, node's
# test runner (TAP) and the plain "N passed, N failed[, N skipped]".

PHASE_LOG_DIR="${PHASE_LOG_DIR:-build/logs}"
PHASE_ROWS=()
PHASE_SKIPS=()
PHASE_FAILED=0
PHASE_TOTAL_PASSED=0
PHASE_TOTAL_FAILED=0
PHASE_TOTAL_SKIPPED=0

# Counts "passed failed skipped" from a log; "? ? ?" when nothing matched.
phase_counts() {
  awk '
    { sub(/^[0-9]+: /, "") }  # ctest -V prefixes each line with the test number
    /tests passed, [0-9]+ tests? failed out of [0-9]+/ {
      line = $0; sub(/.*tests passed, /, "", line); split(line, w, " ")
      ct_f = w[1]; ct_t = w[6]
      ct_total += ct_t; ct_failed += ct_f; ct = 1; next
    }
    /^The following tests did not run:/ { in_skip = 1; next }
    in_skip && /\(Skipped\)/ { ct_skipped++; next }
    in_skip && !/^[[:space:]]+[0-9]+ - / { in_skip = 0 }
    /^\[  PASSED  \] [0-9]+ tests?\./ { gt_passed += $4; gt = 1 }
    /^\[  SKIPPED \] [0-9]+ tests?,/ { gt_skipped += $4 }
    /^\[  FAILED  \] [0-9]+ tests?,/ { gt_failed += $4; gt = 1 }
    /^# pass [0-9]+$/ { tap_passed += $3; tap = 1 }
    /^# fail [0-9]+$/ { tap_failed += $3 }
    /^# skipped [0-9]+$/ { tap_skipped += $3 }
    /^([A-Za-z-]+: )?[0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$/ {
      line = $0; sub(/^[A-Za-z-]+: /, "", line); split(line, w, /[ ,]+/)
      pl_passed += w[1]; pl_failed += w[3]; if (w[5] != "") pl_skipped += w[5]; pl = 1
    }
    END {
      if (ct) { passed += ct_total - ct_failed - ct_skipped; failed += ct_failed; skipped += ct_skipped }
      else if (gt) { passed += gt_passed; failed += gt_failed; skipped += gt_skipped }
      if (tap) { passed += tap_passed; failed += tap_failed; skipped += tap_skipped }
      if (pl) { passed += pl_passed; failed += pl_failed; skipped += pl_skipped }
      if (ct || gt || tap || pl) print passed + 0, failed + 0, skipped + 0
      else print "? ? ?"
    }' "$1"
}

# Every skip with its reason: GoogleTest prints "file:line: Skipped", the
# reason, then "[  SKIPPED ] Suite.Name"; TAP has "ok N - name # SKIP why".
phase_skips() {
  awk '
    { sub(/^[0-9]+: /, "") }
    /: Skipped$/ { want = 1; reason = ""; next }
    want == 1 { reason = $0; want = 2; next }
    /^\[  SKIPPED \] [A-Za-z_].* \([0-9]+ ms\)$/ {
      name = $4; if (!(name in seen)) { seen[name] = 1; print name ": " reason }
      want = 0; next
    }
    /^ok [0-9]+ - .* # SKIP/ {
      line = $0; sub(/^ok [0-9]+ - /, "", line); split(line, p, / # SKIP ?/)
      print p[1] ": " p[2]
    }' "$1"
}

# What the failed tests themselves said, so that a failed phase shows the
# assertion rather than the end of a long log:
# - GoogleTest: from "file:line: Failure" (or a sanitizer's "ERROR:") up to
#   the test's "[  FAILED  ]" line: file, line, expected and actual;
# - node's test runner (TAP): each "not ok" line with its indented
#   diagnostics (error, expected, actual, location);
# - the plain checks (installer): every "FAILED:" line.
# ctest's closing list of failed tests follows, so that a crash or a
# time-out is named too. A phase that failed before any test ran (a build
# error) prints nothing here, and its log's last lines stand in.
phase_failures() {
  awk '
    # ctest -V prefixes each line with its test number, and tests that run
    # at once interleave: a block is followed within its own test only.
    {
      test = ""
      if (match($0, /^[0-9]+: /)) { test = substr($0, 1, RLENGTH - 2); $0 = substr($0, RLENGTH + 1) }
    }
    /: Failure$/ || /^==[0-9]+==ERROR: / { block[test] = 1 }
    block[test] { print; if (/^\[  FAILED  \] /) { block[test] = 0; print "" }; next }
    /^not ok [0-9]+ - / { tap = 1; print; next }
    tap && /^[[:space:]]+/ { print; next }
    tap { tap = 0; print "" }
    /^[[:space:]]*FAILED: / { print; next }
    /^The following tests FAILED:/ { list = 1; print; next }
    list && /^[[:space:]]+[0-9]+ - / { print; next }
    { list = 0 }
  ' "$1" | head -n 400
}

phase() {
  local name=$1
  shift
  mkdir -p "$PHASE_LOG_DIR"
  local log="$PHASE_LOG_DIR/${name//[^A-Za-z0-9+.-]/_}.log"
  local started=$SECONDS status
  echo "== $name (log: $log)"
  if "$@" >"$log" 2>&1; then status=ok; else status=FAILED; fi
  local seconds=$((SECONDS - started))
  local counts passed failed skipped
  counts=$(phase_counts "$log")
  read -r passed failed skipped <<<"$counts"
  if [ "$status" = ok ] && [ "$failed" != "?" ] && [ "$failed" -gt 0 ]; then status=FAILED; fi
  if [ "$status" != ok ]; then
    PHASE_FAILED=1
    local failures
    failures=$(phase_failures "$log")
    if [ -n "$failures" ]; then
      echo "-- $name failed; what the failed tests said (whole log: $log):"
      printf '%s\n' "$failures"
    else
      echo "-- $name failed before its tests said anything; the end of its log:"
      tail -n 40 "$log"
    fi
  fi
  [ "$passed" = "?" ] || PHASE_TOTAL_PASSED=$((PHASE_TOTAL_PASSED + passed))
  [ "$failed" = "?" ] || PHASE_TOTAL_FAILED=$((PHASE_TOTAL_FAILED + failed))
  [ "$skipped" = "?" ] || PHASE_TOTAL_SKIPPED=$((PHASE_TOTAL_SKIPPED + skipped))
  PHASE_ROWS+=("$(printf '%-28s %-7s %7s %7s %8s %6ss' "$name" "$status" "$passed" "$failed" "$skipped" "$seconds")")
  local skip
  while IFS= read -r skip; do
    [ -n "$skip" ] && PHASE_SKIPS+=("$name: $skip")
  done < <(phase_skips "$log")
  echo "   $status in ${seconds}s: $passed passed, $failed failed, $skipped skipped"
}

phase_summary() {
  echo
  echo "Summary (logs in $PHASE_LOG_DIR/):"
  printf '%-28s %-7s %7s %7s %8s %7s\n' phase result passed failed skipped time
  local row
  for row in "${PHASE_ROWS[@]}"; do echo "$row"; done
  if ((${#PHASE_SKIPS[@]})); then
    echo
    echo "Skipped, and why:"
    for row in "${PHASE_SKIPS[@]}"; do echo "  $row"; done
  fi
  echo
  echo "total: $PHASE_TOTAL_PASSED passed, $PHASE_TOTAL_FAILED failed, $PHASE_TOTAL_SKIPPED skipped"
  return "$PHASE_FAILED"
}
