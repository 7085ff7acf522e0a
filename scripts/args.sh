# The one argument convention of the scripts, sourced by each: --help (or -h)
# prints the script's opening comment and ends it at once; anything it does
# not take is refused with that usage and status 2, before anything is set
# up or built.

# usage: the comment under the script's first line, without its "# ".
usage() {
    sed -n '2,/^[^#]/{/^#/!q;s/^# \{0,1\}//;p}' "$0"
}

# help_asked "$@": prints the usage and exits 0 when an argument asks for it.
help_asked() {
    local arg
    for arg in "$@"; do
        case $arg in
        --) return ;;
        -h | --help)
            usage
            exit 0
            ;;
        esac
    done
}

# refuse MESSAGE: the message and the usage on standard error, status 2.
refuse() {
    echo "$(basename "$0" .sh): $1" >&2
    usage >&2
    exit 2
}

# no_arguments "$@": refuses any argument.
no_arguments() {
    [ $# -eq 0 ] || refuse "unknown argument: $1"
}

# whole_number NAME VALUE MIN MAX: refuses VALUE unless a whole number in
# MIN..MAX.
whole_number() {
    [[ $2 =~ ^[0-9]+$ ]] && [ "$((10#$2))" -ge "$3" ] && [ "$((10#$2))" -le "$4" ] ||
        refuse "$1 must be a whole number from $3 to $4, not '$2'"
}
