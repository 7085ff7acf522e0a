#!/usr/bin/env bash
# Static analysis of the project's code with clang-tidy (.clang-tidy) and
# cppcheck (the options below). Any finding fails. Five passes, each over a
# build's compile_commands.json, which configuring the preset writes (this
# script sets up what is missing and configures all five; none is built):
#   host   every file of the host build (kernel, host port, PC, demo, examples,
#          tests);
#   dos    the code only the real-mode build compiles (the real-mode port, the
#          DOS platform, the DOS test programs), with the real-mode flags;
#   board  the code only the board build compiles (the Cortex-M3 port, the
#          guard functions at the ARM EABI's layout, the board's platform,
#          the board's test programs), for its target;
#   fuzz   the fuzzer, as clang builds it;
#   large  the tests only a build at the large sizes compiles. The rest of
#          that build, read whole, finds nothing the host pass does not.
#
#   scripts/lint.sh
set -euo pipefail
. "$(dirname "$0")/args.sh"
help_asked "$@"
no_arguments "$@"
cd "$(dirname "$0")/.."

scripts/setup.sh
for preset in host dos board fuzz host-large; do
    cmake --preset "$preset" >/dev/null
done

# The databases the clang-tidy passes read. A file compiled at the build's
# own configuration is read at that one only: the libraries of a program
# with a configuration of its own (examples/mutex; LARGE.COM at the large
# sizes) compile the same files again, and the analysis of both commands of
# a file in one run misreads them. Of the real-mode build, only the files it
# alone compiles, less the two GCC code-generation flags clang does not know.
mkdir -p build/lint-host build/lint-dos build/lint-board
python3 - <<'PY'
import json, os, re

def at_own_configuration(build, keep, adjust=lambda command: command):
    entries = json.load(open(f"build/{build}/compile_commands.json"))
    own = re.search(r"^OS_CONFIG_DIR:PATH=(.*)$", open(f"build/{build}/CMakeCache.txt").read(),
                    re.M)[1]
    def other_configuration(command):
        return any(os.path.exists(os.path.join(d, "os_cfg.hpp")) and d != own
                   for d in re.findall(r"-I(\S+)", command))
    at_own = {e["file"] for e in entries if not other_configuration(e["command"])}
    kept = [dict(e, command=adjust(e["command"])) for e in entries
            if keep(e["file"]) and not (e["file"] in at_own and other_configuration(e["command"]))]
    json.dump(kept, open(f"build/lint-{build}/compile_commands.json", "w"), indent=1)

at_own_configuration("host", lambda f: True)
at_own_configuration(
    "dos", lambda f: f.endswith(".cpp") and re.search(
        r"/(ports/x86-real/|platforms/dos/|platforms/format\.cpp|tests/dos/)", f),
    lambda c: re.sub(r" -m(preferred-stack-boundary|stringop-strategy)=\S+", "", c))
# The board's: clang takes its target from the compiler's name; less the
# GCC code-generation flag it does not know.
at_own_configuration(
    "board",
    lambda f: f.endswith(".cpp") and re.search(
        r"/(ports/cortex-m3/|ports/static_init|platforms/mps2-an385/|tests/board/)", f),
    lambda c: c.replace(" -fsection-anchors", ""))
PY

findings=0
tidy() {   # tidy NAME DB FILES-REGEX [EXTRA ARGS]
    local name=$1 db=$2 files=$3 total
    shift 3
    # The files run-clang-tidy picks: the database's, by the same search.
    total=$(python3 -c '
import json, os, re, sys
db, files = sys.argv[1:]
names = {os.path.normpath(os.path.join(e["directory"], e["file"]))
         for e in json.load(open(os.path.join(db, "compile_commands.json")))}
print(sum(1 for n in names if re.search(files, n)))' "$db" "$files")
    echo "== clang-tidy ($name): $total file$([ "$total" -eq 1 ] || echo s)"
    # It writes each file's command line when the file is done: a count at
    # every tenth of them, at the next file done once ten seconds have
    # passed without one, and every 20 s while none is done (one file can
    # take half a minute). Unbuffered, so that the count keeps up.
    PYTHONUNBUFFERED=1 run-clang-tidy -quiet -j "$(nproc)" -p "$db" "$@" "$files" 2>&1 |
        tee "build/clang-tidy-$name.log" | {
            local line="" part status done=0 tenth=0 said=$SECONDS
            while :; do
                status=0
                IFS= read -r -t 5 part || status=$?
                line+=$part
                if [ "$status" -gt 128 ]; then
                    # Five seconds with no whole line; part began one.
                    if [ $((SECONDS - said)) -ge 20 ]; then
                        said=$SECONDS
                        echo "   $done of $total files, the rest at work"
                    fi
                    continue
                fi
                [ "$status" -eq 0 ] || [ -n "$line" ] || break
                case $line in
                clang-tidy*" -p="*)
                    done=$((done + 1))
                    if [ $((done * 10 / total)) -gt "$tenth" ] || [ $((SECONDS - said)) -ge 10 ]; then
                        tenth=$((done * 10 / total))
                        said=$SECONDS
                        echo "   $done of $total files"
                    fi
                    ;;
                esac
                line=""
                [ "$status" -eq 0 ] || break
            done
        } || true
    if grep -E 'warning:|error:' "build/clang-tidy-$name.log"; then
        echo "lint: clang-tidy findings (full log: build/clang-tidy-$name.log)" >&2
        findings=1
    fi
}

tidy host build/lint-host '/(kernel|ports|trace|pc|demo|examples|bench|tests|tools)/.*\.cpp$'
# Under the real-mode flags, bugprone-dynamic-static-initializers reports
# every extern declaration of a kernel global in os.hpp, which has no
# initializer at all: a false report of that check, left out for this pass
# and the board's.
tidy dos build/lint-dos '/(ports|pc|tests)/.*\.cpp$' -checks=-bugprone-dynamic-static-initializers
tidy board build/lint-board '/(ports|platforms|tests)/.*\.cpp$' -checks=-bugprone-dynamic-static-initializers
tidy fuzz build/fuzz '/fuzz/.*\.cpp$'
tidy large build/host-large '/tests/host/test_large\.cpp$'

# while_saying LABEL COMMAND...: runs it, with a line every 20 s meanwhile
# (cppcheck is quiet until it is done).
while_saying() {
    local label=$1 start=$SECONDS ticker status=0
    shift
    (while sleep 20; do echo "   $label: $((SECONDS - start)) s"; done) &
    ticker=$!
    "$@" || status=$?
    kill "$ticker"
    wait "$ticker" 2>/dev/null || true
    return "$status"
}

# Task functions have a fixed void* signature, so the const-parameter advice
# does not apply to the tests' tasks; the kernel is freestanding, so there
# are no standard algorithms to use instead of its loops.
for db in build/host build/lint-dos build/lint-board; do
    echo "== cppcheck ($db)"
    while_saying cppcheck cppcheck --project="$db/compile_commands.json" --library=googletest \
        --enable=warning,performance,portability,style --inline-suppr --quiet \
        --error-exitcode=1 --suppress='*:/usr/*' --suppress=useStlAlgorithm \
        --suppress='constParameter:tests/*' || findings=1
done
echo "== cppcheck (build/host-large: the large sizes' own tests)"
while_saying cppcheck cppcheck --project=build/host-large/compile_commands.json --file-filter='*/test_large.cpp' \
    --library=googletest --enable=warning,performance,portability,style --inline-suppr --quiet \
    --error-exitcode=1 --suppress='*:/usr/*' --suppress=useStlAlgorithm \
    --suppress='constParameter:tests/*' || findings=1

if [ "$findings" -ne 0 ]; then
    exit 1
fi
echo "lint: no findings"
