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

# The pid of the running copy of a daemon: the one whose PID file is locked.
# A daemon locks its PID file before the file gets its name, and the kernel
# drops the lock when the process ends, however it ends; nothing when none runs.
holder() {
    for pid_file in "$home/var/run/$1"-*.pid; do
        [ -f "$pid_file" ] || continue
        flock -n -s "$pid_file" true 2>/dev/null && continue
        pid=${pid_file##*/"$1"-}
        echo "${pid%.pid}"
        return 0
    done
}

# Removes the PID files of a daemon's copies that are gone, and with no copy
# running, the path it serves once ready: they would pass for ready.
remove_gone() {
    for pid_file in "$home/var/run/$1"-*.pid; do
        [ ! -f "$pid_file" ] || ! flock -n -s "$pid_file" true 2>/dev/null || rm -f "$pid_file"
    done
    [ -n "$(holder "$1")" ] || rm -f "$2"
}

running() {
    [ -n "$(holder "$1")" ]
}

# Stops each running daemon in the given order, waiting up to 60 s for one
# to end before the next is signalled, as the next one may still serve it.
# False when one is still running then.
stop_daemons() {
    for name in "$@"; do
        pid=$(holder "$name")
        [ -n "$pid" ] || continue
        kill -TERM "$pid" 2>/dev/null
        tries=0
        while running "$name" && [ $tries -lt 600 ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
        if running "$name"; then
            echo "$name (pid $pid) is still running 60 s after it was asked to stop" >&2
            return 1
        fi
        echo "stopped $name"
    done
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
    *)
        echo "Usage: $0 {check|start|stop|restart|reload}" >&2
        exit 1
        ;;
esac
