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

# Written by the engine after it has dropped root.
install -d -o kelto-manager -g kelto-manager "$home/logs" "$home/var/run"

echo "kelto-manager: starting kelto-manager-verdictd from $home (Ctrl-C stops it)"
exec env KELTO_MANAGER_HOME="$home" "$engine" -f
