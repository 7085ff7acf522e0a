# What the terminal tests share: a private tmux server of their own, a
# program started in a pane of a chosen size, and its screen read back.
# Sourced by them after they set `program` to the program's path.

if ! command -v tmux >/dev/null; then
    echo "FAIL: tmux is not installed (scripts/setup.sh installs it)"
    exit 1
fi

work=$(mktemp -d)
socket="$work/tmux.sock"
cleanup() {
    tmux -S "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# No status line, so that the pane is the whole window.
printf 'set -g status off\n' >"$work/tmux.conf"
t() { tmux -S "$socket" -f "$work/tmux.conf" "$@"; }

screen() { t capture-pane -p -t demo; }
row() { screen | sed -n "$(($1 + 1))p"; }
flags() { t display-message -p -t demo '#{alternate_on} #{cursor_flag} #{keypad_flag}'; }

fail() {
    echo "FAIL: $*"
    echo "--- the terminal:"
    screen 2>/dev/null || true
    exit 1
}

# Waits up to $1 seconds until the command $2 succeeds.
wait_for() {
    local deadline=$((SECONDS + $1))
    until eval "$2"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# Starts the program in a fresh session of $1 x $2, with the environment's
# NAME=VALUE $3 if given. The shell reports its exit status and then keeps
# the pane open for inspection.
start() {
    t kill-session -t demo 2>/dev/null || true
    t new-session -d -s demo -x "$1" -y "$2" \
        "${3:+env $3 }sh -c '\"\$0\"; echo \"exit status \$?\"; exec sleep 600' '$program'"
}

exited() { screen | grep -q '^exit status '; }

# Nothing on the screen but the lines given, each once, in this order.
only_lines() {
    local expected
    expected=$(printf '%s\n' "$@")
    [ "$(screen | sed '/^ *$/d')" = "$expected" ]
}

# The program runs as a full-screen program should.
check_running() {
    [ "$(flags)" = "1 0 1" ] || fail "while it runs: alternate screen, no cursor, keypad on; got $(flags)"
}

# Escape ends the program with status 0 and leaves the terminal as it was.
check_escape_ends_it() {
    t send-keys -t demo Escape
    wait_for 10 exited || fail "Escape did not end it"
    only_lines "exit status 0" || fail "leftovers on the terminal, or a status other than 0"
    [ "$(flags)" = "0 1 0" ] || fail "terminal not back to normal: got $(flags)"
}
