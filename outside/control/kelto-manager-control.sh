#!/bin/sh
# Stand-in for the manager control script: "check" validates the
# configuration; "start" starts the daemons in the background, in the order
# make run starts them; "stop" and "reload" signal the running daemons (stops
# go last first); "restart" is a stop, then a start.
set -u

bin_dir=$(cd "$(dirname "$0")" && pwd -P)
home=$(dirname "$bin_dir")
start_order="kelto-manager-db kelto-manager-enrolld kelto-manager-verdictd kelto-manager-stationd kelto-manager-portald"
stop_order=""
for name in $start_order; do stop_order="$name $stop_order"; done

# PIDs of a daemon from its var/run/<name>-<pid>.pid files.
pids_of() {
    for pid_file in "$home/var/run/$1"-*.pid; do
        [ -f "$pid_file" ] || continue
        head -n 1 "$pid_file" | tr -cd '0-9'
        echo
    done
}

# A zombie still answers kill -0; its state letter tells it has ended.
alive() {
    [ -r "/proc/$1/stat" ] || return 1
    read -r _ _ state _ < "/proc/$1/stat" || return 1
    [ "$state" != Z ]
}

# Signals each daemon in the given order; TERM waits up to 60 s for a daemon
# to end before the next is signalled, as the next one may still serve it.
signal_daemons() {
    signal=$1
    shift
    for name in "$@"; do
        for pid in $(pids_of "$name"); do
            kill "-$signal" "$pid" 2>/dev/null || continue
            [ "$signal" = TERM ] || continue
            tries=0
            while alive "$pid" && [ $tries -lt 600 ]; do
                tries=$((tries + 1))
                sleep 0.1
            done
        done
    done
    return 0
}

running() {
    for pid in $(pids_of "$1"); do
        alive "$pid" && return 0
    done
    return 1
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

# Starts each daemon not running yet and waits until it is ready, up to 60 s;
# one that fails stops those this start started, last first.
start_daemons() {
    started=""
    for name in $start_order; do
        program="$bin_dir/$name"
        [ -x "$program" ] || continue
        if running "$name"; then
            echo "$name is already running"
            continue
        fi
        ready=$(ready_path "$name")
        # Left by a daemon that did not end cleanly; it would pass for ready.
        rm -f "$ready" "$home/var/run/$name"-*.pid
        if KELTO_MANAGER_HOME="$home" "$program"; then
            tries=0
            while [ ! -e "$ready" ] && [ $tries -lt 600 ]; do
                # Its PID file names a process that has ended: it failed after going to the background.
                [ -z "$(pids_of "$name")" ] || running "$name" || break
                tries=$((tries + 1))
                sleep 0.1
            done
        fi
        if [ ! -e "$ready" ]; then
            echo "$name failed to start; stopping the daemons this start began" >&2
            order=""
            for done_name in $started; do order="$done_name $order"; done
            # shellcheck disable=SC2086
            signal_daemons TERM $name $order
            return 1
        fi
        echo "started $name"
        started="$started $name"
    done
    return 0
}

log_action() {
    mkdir -p "$home/logs"
    echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) $1" >> "$home/logs/control.log"
}

case "${1:-}" in
    check)
        "$bin_dir/kelto-manager-conf" validate
        exit $?
        ;;
    start)
        log_action start
        start_daemons
        exit $?
        ;;
    stop | restart)
        log_action "$1"
        # shellcheck disable=SC2086
        signal_daemons TERM $stop_order
        [ "$1" = stop ] || start_daemons
        exit $?
        ;;
    reload)
        log_action reload
        # shellcheck disable=SC2086
        signal_daemons HUP $start_order
        ;;
    *)
        echo "Usage: $0 {check|start|stop|restart|reload}" >&2
        exit 1
        ;;
esac
