# check WHAT COMMAND...: runs COMMAND, prints "PASS WHAT" or "FAIL WHAT" and counts it in
# $passed or $failed. The shell stages and the shell tests source this file for their checks.
# shellcheck shell=bash
passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "PASS $what"
    passed=$((passed + 1))
  else
    echo "FAIL $what"
    failed=$((failed + 1))
  fi
}
