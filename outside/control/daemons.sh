# The daemons of a home as the operator's scripts see them: their order, the
# path each serves once ready, and their PID files; and the command line of the
# scripts that take a home. Sourced by the control script, by make run's script
# and by the first start, with home set to the manager's home before a daemon's
# function is called.

start_order="kelto-manager-db kelto-manager-enrolld kelto-manager-verdictd kelto-manager-stationd kelto-manager-portald"
# The daemons' lines of levels that ask nothing of the operator.
quiet_levels='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [^ ]+: (DEBUG|INFO): '
# The line a stop adds to the PID file of a daemon that did not end when asked.
stop_mark="stop requested and not done"

# The command line of a script that serves the home its one argument names (or
# its own): -h shows the script's usage function and ends it, and so, on
# standard error and with status 1, do an unknown option and a second argument.
home_argument() {
    case "${1:-}" in
        -h | --help)
            usage
            exit 0
            ;;
        -*)
            echo "$0: unknown option '$1'" >&2
            usage >&2
            exit 1
            ;;
    esac
    if [ $# -gt 1 ]; then
        echo "$0: one home at a time; not understood: $*" >&2
        usage >&2
        exit 1
    fi
}

# The user every daemon runs as once started.
service_user=kelto-manager

# Whether a daemon's test (-t) switches to the service user itself, and so
# must be started as root.
drops_in_test() {
    case ${1##*/} in
        kelto-manager-stationd) return 0 ;;
        *) return 1 ;;
    esac
}

# Seconds a daemon has to end once asked to stop.
stop_wait=${KELTO_MANAGER_STOP_WAIT:-60}
case $stop_wait in '' | *[!0-9]*) stop_wait=60 ;; esac

# The path a daemon serves once it is ready.
ready_path() {
    case $1 in
        kelto-manager-db) echo "$home/queue/sockets/kdb.sock" ;;
        kelto-manager-enrolld) echo "$home/queue/sockets/auth.sock" ;;
        kelto-manager-verdictd) echo "$home/queue/sockets/engine-api-http.sock" ;;
        kelto-manager-stationd) echo "$home/queue/sockets/kmodules.sock" ;;
        kelto-manager-portald) echo "$home/queue/sockets/remote-admin-http.sock" ;;
    esac
}

# Whether a process holds a PID file locked. The file is opened, never
# created: one that its daemon removes meanwhile is simply not held.
locked() {
    [ -f "$1" ] || return 1
    { ! flock -n -s 3; } 2>/dev/null 3<"$1"
}

# The pid of the running copy of a daemon: the one whose PID file is locked.
# A daemon locks its PID file before the file gets its name, and the kernel
# drops the lock when the process ends, however it ends; nothing when none runs.
holder() {
    for pid_file in "$home/var/run/$1"-*.pid; do
        locked "$pid_file" || continue
        pid=${pid_file##*/"$1"-}
        echo "${pid%.pid}"
        return 0
    done
}

# Removes the PID files of a daemon's copies that are gone, and with no copy
# running, the path it serves once ready: they would pass for ready.
remove_gone() {
    for pid_file in "$home/var/run/$1"-*.pid; do
        [ ! -f "$pid_file" ] || locked "$pid_file" || rm -f "$pid_file"
    done
    [ -n "$(holder "$1")" ] || rm -f "$(ready_path "$1")"
}

# Why a running daemon will not serve, and what to do: a stop asked it to end
# and it has not, or it is stopped by a signal. Nothing when it is responsive.
unresponsive() {
    pid=$(holder "$1")
    [ -n "$pid" ] || return 0
    if grep -q -x -F "$stop_mark" "$home/var/run/$1-$pid.pid" 2>/dev/null; then
        why="it did not end when a stop asked it to"
    elif read -r _ _ state _ < "/proc/$pid/stat" 2>/dev/null && [ "$state" = T ]; then
        why="it is stopped by a signal"
    else
        return 0
    fi
    echo "$1 (pid $pid) is there but unresponsive: $why; end it by hand (kill -KILL $pid)"
}
