#!/bin/sh
# Runs one Windows test program under Wine for CTest: run-under-wine.sh
# <command...>. The program's output goes through a file and is printed
# once the program has ended. Everything Wine starts (its server, its system
# processes, a child a failing test left running) inherits the Unix output
# of the program that started it; were that CTest's pipe, CTest would wait
# for all of them, long after the test itself had ended.
out=$(mktemp "${TMPDIR:-/tmp}/wine-test.XXXXXX") || exit 1
"$@" >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit $status
