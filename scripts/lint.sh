#!/usr/bin/env bash
# Static analysis of the project's code with clang-tidy (.clang-tidy) and
# cppcheck (the options below). Any finding fails. Needs the host build's
# compile_commands.json: scripts/test.sh builds it first.
set -euo pipefail
cd "$(dirname "$0")/.."

db=build/host
[ -f "$db/compile_commands.json" ] || { echo "lint: configure the host preset first" >&2; exit 2; }

echo "== clang-tidy"
run-clang-tidy -quiet -p "$db" '/(kernel|ports|pc|demo|bench|tests|tools)/.*\.cpp$' >build/clang-tidy.log 2>&1 || true
if grep -E 'warning:|error:' build/clang-tidy.log; then
    echo "lint: clang-tidy findings (full log: build/clang-tidy.log)" >&2
    exit 1
fi

# Task functions have a fixed void* signature, so the const-parameter advice
# does not apply to the tests' tasks; the kernel is freestanding, so there
# are no standard algorithms to use instead of its loops.
echo "== cppcheck"
cppcheck --project="$db/compile_commands.json" --library=googletest \
    --enable=warning,performance,portability,style --inline-suppr --quiet \
    --error-exitcode=1 --suppress='*:/usr/*' --suppress=useStlAlgorithm \
    --suppress='constParameter:tests/*'
echo "lint: no findings"
