#!/bin/sh
# Stand-in for the manager control script: "check" validates the
# configuration; "start" checks, then starts the daemons not running yet in
# the background, in the order make run starts them; "stop" stops the running
# daemons, last first; "restart" and "reload" check first and leave the
# running manager alone when the check fails, then stop and start again: no
# daemon rereads its configuration on a signal.
set -u

bin_dir=$(cd "$(dirname "$0")" && pwd -P)
home=$(dirname "$bin_dir")
log="$home/logs/kelto-manager.log"
start_order="kelto-manager-db kelto-manager-enrolld kelto-manager-verdictd kelto-manager-stationd kelto-manager-portald"
stop_order=""
for name in $start_order; do stop_order="$name $stop_order"; done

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
    [ -n "$(holder "$1")" ] || rm -f "$2"
}

running() {
    [ -n "$(holder "$1")" ]
}

# Seconds a daemon has to end once asked to stop.
stop_wait=${KELTO_MANAGER_STOP_WAIT:-60}
case $stop_wait in '' | *[!0-9]*) stop_wait=60 ;; esac

# Stops each running daemon in the given order, waiting up to stop_wait
# seconds for one to end before the next is signalled, as the next one may
# still serve it. One that does not end is named and the others are stopped
# all the same; false then. The PID files and ready paths of the daemons that
# ended go with them.
stop_daemons() {
    hung=""
    for name in "$@"; do
        pid=$(holder "$name")
        if [ -z "$pid" ]; then
            remove_gone "$name" "$(ready_path "$name")"
            continue
        fi
        kill -TERM "$pid" 2>/dev/null
        tries=0
        while running "$name" && [ $tries -lt $((stop_wait * 10)) ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
        if running "$name"; then
            echo "$name (pid $pid) is still running $stop_wait s after it was asked to stop; stopping the others" >&2
            hung="$hung $name (pid $pid)"
            continue
        fi
        remove_gone "$name" "$(ready_path "$name")"
        echo "stopped $name"
    done
    if [ -n "$hung" ]; then
        echo "$(basename "$0"): not stopped:$hung; end it by hand (kill -KILL)" >&2
        return 1
    fi
    return 0
}

# The path a daemon serves once it is ready, as make run waits for it.
ready_path() {
    case $1 in
        kelto-manager-db) echo "$home/queue/sockets/kdb.sock" ;;
        kelto-manager-enrolld) echo "$home/queue/sockets/auth.sock" ;;
        kelto-manager-verdictd) echo "$home/queue/sockets/engine-api-http.sock" ;;
        kelto-manager-stationd) echo "$home/queue/sockets/kmodules.sock" ;;
        kelto-manager-portald) echo "$home/queue/sockets/remote-admin-http.sock" ;;
    esac
}

# The error lines a daemon logged since the log had SIZE bytes: a daemon in
# the background has no terminal to tell why it ended.
errors_since() {
    [ -f "$log" ] || return 0
    tail -c "+$(($2 + 1))" "$log" | grep -a -F "$1" | grep -a -E "(ERROR|CRITICAL)|\"level\":\"(error|critical)\"" | tail -n 5 >&2
}

# Starts each daemon not running yet and waits until it is ready, up to 60 s;
# one that fails stops those this start started, last first.
start_daemons() {
    started=""
    for name in $start_order; do
        program="$bin_dir/$name"
        [ -x "$program" ] || continue
        if running "$name"; then
            echo "$name is already running (pid $(holder "$name"))"
            continue
        fi
        ready=$(ready_path "$name")
        remove_gone "$name" "$ready"
        logged=$(stat -c %s "$log" 2>/dev/null || echo 0)
        if KELTO_MANAGER_HOME="$home" "$program"; then
            tries=0
            seen=""
            # Until it is ready, or has let its lock go: it ended after going to the background.
            while [ ! -e "$ready" ] && [ $tries -lt 600 ]; do
                if running "$name"; then
                    seen=1
                elif [ -n "$seen" ]; then
                    break
                fi
                tries=$((tries + 1))
                sleep 0.1
            done
        fi
        if [ ! -e "$ready" ] || ! running "$name"; then
            echo "$name failed to start; stopping the daemons this start began" >&2
            errors_since "$name" "$logged"
            order=""
            for done_name in $started; do order="$done_name $order"; done
            # shellcheck disable=SC2086
            stop_daemons $name $order > /dev/null
            return 1
        fi
        echo "started $name"
        started="$started $name"
    done
    return 0
}

# Every installed daemon runs: what a start, a restart and a reload promise.
all_running() {
    status=0
    for name in $start_order; do
        [ -x "$bin_dir/$name" ] || continue
        if ! running "$name"; then
            echo "$name is not running" >&2
            status=1
        fi
    done
    return $status
}

check() {
    "$bin_dir/kelto-manager-conf" validate
}

# The check's problems, and why nothing was done.
check_first() {
    if ! check > /dev/null; then
        echo "$0: the configuration check failed; $1" >&2
        return 1
    fi
}

usage() {
    cat <<USAGE
Usage: $0 {check|start|stop|restart|reload}
       $0 -h

Commands:
  check    Check the configuration, as start, restart and reload do first
  start    Start the daemons that are not running, in order, in the background
  stop     Stop the running daemons, last started first; one that does not end
           within $stop_wait s (KELTO_MANAGER_STOP_WAIT) is named, the others are stopped
  restart  Check, stop every daemon and start them again; a failed check changes nothing
  reload   The same as restart: no daemon rereads its configuration on a signal
USAGE
}

log_action() {
    mkdir -p "$home/logs"
    echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) $1" >> "$home/logs/control.log"
}

case "${1:-}" in
    check)
        check
        exit $?
        ;;
    start)
        log_action start
        check_first "nothing was started" || exit 1
        start_daemons && all_running
        exit $?
        ;;
    stop)
        log_action stop
        # shellcheck disable=SC2086
        stop_daemons $stop_order
        exit $?
        ;;
    restart | reload)
        log_action "$1"
        check_first "the running manager was left as it is" || exit 1
        # shellcheck disable=SC2086
        stop_daemons $stop_order || exit 1
        start_daemons && all_running
        exit $?
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        usage >&2
        exit 1
        ;;
esac
