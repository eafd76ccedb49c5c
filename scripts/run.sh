#!/bin/sh
# Starts the manager installed in a home, in the foreground (as root: each
# daemon switches to the kelto-manager user itself). Daemons start in the
# order they need each other and stop in the reverse order, on Ctrl-C too:
# each runs in a session of its own, out of reach of the terminal's signals.
set -eu
home=${1:-/opt/kelto-manager}
engine="$home/bin/kelto-manager-verdictd"

if [ ! -x "$engine" ]; then
    echo "kelto-manager: the engine is not built yet; installed into $home:"
    ls -1 "$home/bin" 2>/dev/null || echo "  (nothing)"
    exit 0
fi

daemons="kelto-manager-db kelto-manager-enrolld kelto-manager-verdictd kelto-manager-stationd kelto-manager-portald"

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

# A second manager on a home would take the first one's sockets.
for name in $daemons; do
    pid=$(holder "$name")
    if [ -n "$pid" ]; then
        echo "kelto-manager: $name is already running from $home (pid $pid); not starting a second manager" >&2
        exit 1
    fi
done

# What a fresh machine lacks: configuration, defaults, password, certificates.
"$(dirname "$0")/first-start.sh" "$home"

# The check the control script runs: a start accepts what it accepts.
if [ -x "$home/bin/kelto-manager-conf" ] && ! "$home/bin/kelto-manager-conf" validate >/dev/null; then
    echo "kelto-manager: the configuration check failed; nothing was started" >&2
    exit 1
fi

# Written by the daemons after they have dropped root.
for folder in logs var/run var/multigroups queue/sockets queue/tasks queue/enrolld queue/rids backup/db tmp data/store data/ruleset data/kvdb-ioc data/ioc-input data/mmdb data/tzdb; do
    install -d "$home/$folder"
done
chown -R kelto-manager:kelto-manager "$home/logs" "$home/var" "$home/queue" "$home/data" "$home/backup" "$home/tmp"

# name:pid of every started daemon, in start order.
started=""
# name:pid of the daemon not ready yet: the TERM that stops it can come before
# it has set its handler, and dying by it is a clean stop then.
starting=""
stopping=""
failed=""
trap 'stopping=1' INT TERM HUP

# Sleeps in the background: a trapped INT or TERM ends the wait builtin at
# once, while dash, waiting for a foreground sleep, can miss the signal's
# wake-up and then wait for ever.
pause() {
    sleep "$1" &
    wait $! || true
}

# A zombie still answers kill -0; its state letter tells it has ended.
alive() {
    [ -r "/proc/$1/stat" ] || return 1
    read -r _ _ state _ < "/proc/$1/stat" || return 1
    [ "$state" != Z ]
}

# Until a daemon just started has become its program (or ended): the forked
# child is this shell's copy, with its trap, until the exec, and a TERM it
# takes then is lost and the daemon never stops.
exec_done() {
    read -r _ self _ < "/proc/$$/stat"
    while alive "$1"; do
        read -r _ comm _ < "/proc/$1/stat" || return 0
        [ "$comm" = "$self" ] || return 0
        pause 0.01
    done
}

# Waits for a daemon's own exit status, also across interrupting signals: a
# trapped signal ends wait early, and once the daemon has ended wait gives
# its status (again on every call).
reap() {
    while alive "$1"; do
        wait "$1" || true
    done
    wait "$1"
}

# Stops the started daemons, last first; the status is the first failure's.
stop_all() {
    status=0
    list=""
    for entry in $started; do list="$entry $list"; done
    for entry in $list; do
        name=${entry%%:*}
        pid=${entry#*:}
        [ "$entry" != "$starting" ] || exec_done "$pid"
        kill -TERM "$pid" 2>/dev/null || true
        reap "$pid" && code=0 || code=$?
        # The engine leaves its PID file by design; it names a process gone now.
        rm -f "$home/var/run/$name-$pid.pid"
        [ "$entry" != "$starting" ] || [ $code -ne 143 ] || code=0
        if [ $code -eq 0 ]; then
            echo "kelto-manager: $name stopped"
        else
            echo "kelto-manager: $name exited with status $code" >&2
            [ $status -ne 0 ] || status=$code
        fi
    done
    started=""
    return $status
}

# Starts bin/NAME in the foreground mode and waits until READY (a path under
# the home) and its own PID file exist; a daemon that ends first stops the
# whole start.
start_daemon() {
    name=$1
    ready=$2
    program="$home/bin/$name"
    if [ ! -x "$program" ]; then
        echo "kelto-manager: $name is not installed, not started"
        return 0
    fi
    pid=$(holder "$name")
    if [ -n "$pid" ]; then
        echo "kelto-manager: $name is already running from $home (pid $pid); stopping this start" >&2
        stop_all || true
        exit 1
    fi
    remove_gone "$name" "$home/$ready"
    echo "kelto-manager: starting $name"
    KELTO_MANAGER_HOME="$home" setsid "$program" -f &
    pid=$!
    started="$started $name:$pid"
    starting="$name:$pid"
    tries=0
    # The PID file comes once the daemon has set its signal handlers.
    while [ ! -e "$home/$ready" ] || [ ! -e "$home/var/run/$name-$pid.pid" ]; do
        if ! alive "$pid"; then
            reap "$pid" && code=0 || code=$?
            started=${started%" $name:$pid"}
            echo "kelto-manager: $name failed to start (status $code); stopping the manager" >&2
            stop_all || true
            exit 1
        fi
        if [ -n "$stopping" ]; then
            stop_all && exit 0
            exit 1
        fi
        if [ $tries -ge 600 ]; then
            echo "kelto-manager: $name is not ready after 60 s; stopping the manager" >&2
            stop_all || true
            exit 1
        fi
        tries=$((tries + 1))
        pause 0.1
    done
    starting=""
}

start_daemon kelto-manager-db queue/sockets/kdb.sock
start_daemon kelto-manager-enrolld queue/sockets/auth.sock
start_daemon kelto-manager-verdictd queue/sockets/engine-api-http.sock
start_daemon kelto-manager-stationd queue/sockets/kmodules.sock

# The default content once the API answers; the engine keeps running without it.
socket="$home/queue/sockets/engine-api-http.sock"
tries=0
while [ -z "$stopping" ] && [ $tries -lt 300 ]; do
    if curl -s -m 2 --unix-socket "$socket" -X POST -d '{}' \
        http://localhost/_internal/router/table/get >/dev/null 2>&1; then
        "$(dirname "$0")/load-default-content.sh" "$home" \
            || echo "kelto-manager: the default content could not be loaded" >&2
        break
    fi
    tries=$((tries + 1))
    pause 0.1
done

# Agents are let in once the engine takes their events.
[ -n "$stopping" ] || start_daemon kelto-manager-portald queue/sockets/remote-admin-http.sock

echo "kelto-manager: running from $home (Ctrl-C stops it)"
# Until a signal, or until a daemon ends on its own, which stops the rest.
while [ -z "$stopping" ]; do
    for entry in $started; do
        if ! alive "${entry#*:}"; then
            echo "kelto-manager: ${entry%%:*} ended; stopping the manager" >&2
            stopping=1
            failed=1
        fi
    done
    [ -n "$stopping" ] || pause 1
done
if stop_all && [ -z "$failed" ]; then exit 0; fi
exit 1
