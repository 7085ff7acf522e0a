#!/usr/bin/env bash
# Installs the Debian packages that the builds, the tests and the tools need
# and this machine lacks, and says first what and why. Nothing it does not
# need: no recommended extras, nothing already installed named for upgrade,
# and the package lists as they are unless they lack a package or are
# missing (then apt-get update). An installed package is upgraded only when
# a new one depends on a newer version of it; the plan says so beforehand.
# Silent when nothing is missing.
set -euo pipefail

# One line per group: its name, what it is for, its packages.
groups=(
    "compilers|the host build, the 16-bit DOS build, the fuzzer and its symbolised reports|cmake make g++ g++-multilib clang-14 libclang-rt-14-dev llvm-14 python3"
    "libraries|the tests, the benchmarks and the terminal view|libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev nlohmann-json3-dev"
    "DOSBox|runs the DOS programs of the tests and of scripts/dos-run.sh|dosbox"
    "board|the Cortex-M3 board build, QEMU that runs its programs and the debugger for them|gcc-arm-none-eabi libnewlib-arm-none-eabi qemu-system-arm gdb-multiarch"
    "terminal|drives the demonstration and the examples in a real terminal for their tests|tmux"
    "viewers|the debugger view, the trace's waveforms and its picture|gdb gtkwave python3-matplotlib"
    "analysers|static analysis and the benchmarks' instruction counts|clang-tidy cppcheck valgrind"
)

installed() {
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" = "ii " ]
}

missing=()
plan=()
for group in "${groups[@]}"; do
    IFS='|' read -r name why packages <<<"$group"
    lacking=()
    for p in $packages; do
        installed "$p" || lacking+=("$p")
    done
    if [ ${#lacking[@]} -gt 0 ]; then
        missing+=("${lacking[@]}")
        plan+=("$(printf '  %-10s %s: %s' "$name" "${lacking[*]}" "$why")")
    fi
done
[ ${#missing[@]} -gt 0 ] || exit 0

if ! command -v apt-get >/dev/null; then
    echo "setup: this machine lacks these Debian packages, and apt-get to install them:" >&2
    printf '%s\n' "${plan[@]}" >&2
    exit 1
fi
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
        echo "setup: installing packages needs root or sudo; missing: ${missing[*]}" >&2
        exit 1
    }
    as_root=(sudo)
fi

echo "setup: installing what this machine lacks (apt-get, without recommended extras):"
printf '%s\n' "${plan[@]}"

apt_install=(env DEBIAN_FRONTEND=noninteractive
             apt-get install -y -q --no-install-recommends --no-upgrade)
# The install simulated: it fails when the lists lack a package; its lines
# "Inst NAME [OLD] (NEW ...)" are the installed packages it would upgrade.
simulate() {
    "${apt_install[@]}" -s "${missing[@]}" 2>/dev/null
}
update() {
    echo "setup: $1: apt-get update"
    "${as_root[@]}" apt-get update -q
}
install() {
    local upgrades
    upgrades=$(simulate | sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\] (\([^ ]*\).*/\1 \2 -> \3/p' |
               paste -sd, | sed 's/,/, /g')
    if [ -n "$upgrades" ]; then
        echo "setup: the new packages need newer versions of installed ones: $upgrades"
    fi
    "${as_root[@]}" "${apt_install[@]}" "${missing[@]}"
}

if ! ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
    update "no package lists yet"
elif ! simulate >/dev/null; then
    update "the package lists lack some of them"
fi
# Lists older than the archive can name files it no longer has.
install || { update "the install failed"; install; }
