#!/bin/sh
# Starts the manager installed in a home, in the foreground (as root: the
# engine switches to the kelto-manager user itself).
set -eu
home=${1:-/opt/kelto-manager}
config_dir=${KELTO_CONFIG_DIR:-/etc/kelto-manager}
engine="$home/bin/kelto-manager-verdictd"

if [ ! -x "$engine" ]; then
    echo "kelto-manager: the engine is not built yet; installed into $home:"
    ls -1 "$home/bin" 2>/dev/null || echo "  (nothing)"
    exit 0
fi

# A default configuration with a fresh cluster key, only where none exists.
if [ ! -e "$config_dir/kelto-manager.conf" ]; then
    install -d -m 0750 -g kelto-manager "$config_dir"
    key=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    umask 027
    cat > "$config_dir/kelto-manager.conf" <<CONF
<kelto_config>
  <indexer>
    <hosts>
      <host>https://127.0.0.1:9200</host>
    </hosts>
  </indexer>
  <cluster>
    <key>$key</key>
  </cluster>
</kelto_config>
CONF
    chgrp kelto-manager "$config_dir/kelto-manager.conf"
    echo "kelto-manager: wrote a default configuration to $config_dir/kelto-manager.conf"
fi

# The default outputs and internal options live in the configuration
# directory in manager mode; shipped copies go there only where none exist.
if [ ! -e "$config_dir/outputs" ] && [ -d "$home/etc/outputs" ]; then
    cp -R "$home/etc/outputs" "$config_dir/outputs"
    chgrp -R kelto-manager "$config_dir/outputs"
    chmod -R u=rwX,g=rX,o= "$config_dir/outputs"
fi
options="$config_dir/kelto-manager-internal-options.conf"
if [ ! -e "$options" ] && [ -f "$home/etc/kelto-manager-internal-options.conf" ]; then
    install -m 0640 -g kelto-manager "$home/etc/kelto-manager-internal-options.conf" "$options"
fi

# Written by the engine after it has dropped root.
for folder in logs var/run queue/sockets data/store data/ruleset data/kvdb-ioc data/ioc-input data/mmdb data/tzdb; do
    install -d "$home/$folder"
done
chown -R kelto-manager:kelto-manager "$home/logs" "$home/var" "$home/queue" "$home/data"

echo "kelto-manager: starting kelto-manager-verdictd from $home (Ctrl-C stops it)"
KELTO_MANAGER_HOME="$home" "$engine" -f &
pid=$!
trap 'kill -INT "$pid" 2>/dev/null || true' INT
trap 'kill -TERM "$pid" 2>/dev/null || true' TERM

# The default content once the API answers; the engine keeps running without it.
socket="$home/queue/sockets/engine-api-http.sock"
tries=0
while kill -0 "$pid" 2>/dev/null && [ $tries -lt 300 ]; do
    if [ -S "$socket" ] && curl -s -m 2 --unix-socket "$socket" -X POST -d '{}' \
        http://localhost/_internal/router/table/get >/dev/null 2>&1; then
        "$(dirname "$0")/load-default-content.sh" "$home" \
            || echo "kelto-manager: the default content could not be loaded" >&2
        break
    fi
    tries=$((tries + 1))
    sleep 0.1
done

# A trapped signal interrupts wait; the engine stays waitable (a zombie at
# worst) until its own exit status has been read.
while :; do
    wait "$pid" && status=0 || status=$?
    kill -0 "$pid" 2>/dev/null || break
done
exit $status
