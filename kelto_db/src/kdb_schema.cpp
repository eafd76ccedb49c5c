// The global database's schema text and its 44 cached statements.
#include <kelto_db/kdb_db.h>

// Can run again on an existing database: IF NOT EXISTS keeps the tables and their rows, but for
// the same reason a column added here does not reach a table that already exists. Deleting an
// agent or a group removes its belongs rows through ON DELETE CASCADE, which SQLite applies only
// on connections with foreign_keys on. UNIQUE (id_agent, priority) allows an agent one group per
// priority. The CHECK lists reject other status words, so a new one must be added here as well.
// The agent's `group` text is separate from belongs, and no constraint keeps the two in step.
const char* const kdb_global_schema =
    "/* Global database of the manager: agents, groups and memberships. */\n"
    "PRAGMA foreign_keys=ON;\n"
    "PRAGMA user_version = 1;\n"
    "CREATE TABLE IF NOT EXISTS agent (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    ip TEXT,\n"
    "    register_ip TEXT,\n"
    "    internal_key TEXT,\n"
    "    reenroll_secret TEXT,\n"
    "    os_name TEXT,\n"
    "    os_version TEXT,\n"
    "    os_major TEXT,\n"
    "    os_minor TEXT,\n"
    "    os_type TEXT,\n"
    "    os_platform TEXT,\n"
    "    os_arch TEXT,\n"
    "    version TEXT,\n"
    "    date_add INTEGER NOT NULL,\n"
    "    last_keepalive INTEGER,\n"
    "    `group` TEXT DEFAULT 'default',\n"
    "    group_hash TEXT DEFAULT NULL,\n"
    "    group_sync_status TEXT NOT NULL CHECK (group_sync_status IN ('synced', 'syncreq')) DEFAULT 'synced',\n"
    "    sync_status TEXT NOT NULL CHECK (sync_status IN ('synced', 'syncreq', 'syncreq_status', "
    "'syncreq_keepalive')) DEFAULT 'synced',\n"
    "    connection_status TEXT NOT NULL CHECK (connection_status IN ('pending', 'never_connected', 'active', "
    "'disconnected')) DEFAULT 'never_connected',\n"
    "    disconnection_time INTEGER DEFAULT 0,\n"
    "    status_code INTEGER DEFAULT 0\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS agent_name ON agent (name);\n"
    "CREATE INDEX IF NOT EXISTS agent_ip ON agent (ip);\n"
    "CREATE INDEX IF NOT EXISTS agent_group_hash ON agent (group_hash);\n"
    "CREATE TABLE IF NOT EXISTS `group` (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    name TEXT,\n"
    "    UNIQUE (name)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS belongs (\n"
    "    id_agent INTEGER REFERENCES agent (id) ON DELETE CASCADE,\n"
    "    id_group INTEGER REFERENCES `group` (id) ON DELETE CASCADE,\n"
    "    priority INTEGER NOT NULL DEFAULT 0,\n"
    "    UNIQUE (id_agent, priority),\n"
    "    PRIMARY KEY (id_agent, id_group)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS belongs_id_group ON belongs (id_group);\n"
    "CREATE TABLE IF NOT EXISTS metadata (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value TEXT\n"
    ");\n";

// An entry is known by its position, so inserting or moving one renumbers those after it; too few
// entries would leave null pointers at the end. Values bind in the order of the question marks,
// which may differ from the table's: belongs takes group, agent, priority. Its INSERT OR REPLACE
// also replaces on a priority clash: with agent 5 in group 2 at priority 0, adding group 3 at
// priority 0 drops group 2. The bound in id > ? is exclusive, so starting from 0 skips agent 0.
// MAX(priority) gives one row holding NULL for an agent without groups.
const char* const kdb_global_statements[KDB_STMT_SIZE] = {
    "INSERT INTO agent (id, name, ip, register_ip, internal_key, reenroll_secret, date_add, `group`) VALUES "
    "(?,?,?,?,?,?,?,?);",
    "UPDATE agent SET os_name = ?, os_version = ?, os_major = ?, os_minor = ?, os_type = ?, os_platform = ?, "
    "os_arch = ?, version = ?, last_keepalive = STRFTIME('%s', 'NOW'), connection_status = ?, sync_status = ?, "
    "disconnection_time = 0, status_code = 0 WHERE id = ?;",
    "UPDATE agent SET os_name = ?, os_version = ?, os_major = ?, os_minor = ?, os_type = ?, os_platform = ?, "
    "os_arch = ?, version = ?, last_keepalive = STRFTIME('%s', 'NOW'), ip = ?, connection_status = ?, sync_status = "
    "?, disconnection_time = 0, status_code = 0 WHERE id = ?;",
    "UPDATE agent SET last_keepalive = STRFTIME('%s', 'NOW'), connection_status = ?, sync_status = ?, "
    "disconnection_time = 0, status_code = 0 WHERE id = ?;",
    "UPDATE agent SET name = ?, register_ip = ?, internal_key = ?, reenroll_secret = ? WHERE id = ?;",
    "UPDATE agent SET connection_status = ?, sync_status = ?, disconnection_time = ?, status_code = ? WHERE id = ?;",
    "UPDATE agent SET status_code = ?, version = ?, sync_status = ? WHERE id = ?;",
    "UPDATE agent SET status_code = ?, version = ?, sync_status = ?, connection_status = ?, last_keepalive = "
    "STRFTIME('%s', 'NOW'), disconnection_time = 0 WHERE id = ?;",
    "DELETE FROM agent WHERE id = ?;",
    "SELECT id FROM `group` WHERE name = ?;",
    "INSERT INTO `group` (name) VALUES(?);",
    "SELECT name FROM belongs JOIN `group` ON id = id_group WHERE id_agent = ? order by priority;",
    "INSERT OR REPLACE INTO belongs (id_group, id_agent, priority) VALUES(?,?,?);",
    "DELETE FROM belongs WHERE id_agent = ?;",
    "DELETE FROM belongs WHERE id_group = ? and id_agent = ?;",
    "DELETE FROM `group` WHERE name = ?;",
    "SELECT id_agent FROM belongs WHERE id_group = (SELECT id FROM 'group' WHERE name = ?);",
    "SELECT id_agent FROM belongs WHERE id_group = (SELECT id FROM 'group' WHERE name = ?) AND id_agent > ?;",
    "SELECT name FROM `group`;",
    "SELECT id, name, ip, os_name, os_version, os_major, os_minor, os_type, os_platform, os_arch, version, "
    "last_keepalive, connection_status, disconnection_time, status_code FROM agent WHERE id > ? AND sync_status = "
    "'syncreq' LIMIT 1;",
    "SELECT id, last_keepalive, connection_status, disconnection_time, status_code FROM agent WHERE id > ? AND "
    "sync_status = 'syncreq_status' LIMIT 1;",
    "SELECT id, last_keepalive FROM agent WHERE id > ? AND sync_status = 'syncreq_keepalive' LIMIT 1;",
    "SELECT sync_status FROM agent WHERE id = ?;",
    "UPDATE agent SET sync_status = ? WHERE id = ?;",
    "SELECT id, name, register_ip FROM agent WHERE id > ? AND group_sync_status = 'syncreq' AND date_add < ? LIMIT 1;",
    "SELECT id, name, register_ip FROM agent WHERE id > ? AND date_add < ? LIMIT 1;",
    "SELECT count(id_group) groups_number from belongs WHERE id_agent = ?;",
    "UPDATE agent SET group_sync_status = ? WHERE id = ?;",
    "SELECT MAX(priority) FROM belongs WHERE id_agent=?;",
    "SELECT `group` from agent where id = ?;",
    "UPDATE agent SET 'group' = ?, group_hash = ?, group_sync_status = ? WHERE id = ?;",
    "SELECT group_hash FROM agent WHERE id > 0 AND group_hash IS NOT NULL ORDER BY id;",
    "UPDATE agent SET 'group' = ?, group_hash = ? WHERE id = ?;",
    "UPDATE agent SET ip = :ip, name = :name, os_arch = :os_arch, os_major = :os_major, os_minor = :os_minor, "
    "os_name = :os_name, os_platform = :os_platform, os_type = :os_type, os_version = :os_version, version = "
    ":version, last_keepalive = :last_keepalive, connection_status = :connection_status, disconnection_time = "
    ":disconnection_time, status_code= :status_code, sync_status = :sync_status WHERE id = :id;",
    "SELECT DISTINCT `group`, group_hash from agent WHERE id > 0 AND group_hash > ? ORDER BY group_hash;",
    "SELECT id FROM agent WHERE id > ?;",
    "SELECT id, `group` FROM agent WHERE id > ?;",
    "SELECT id, version, name, ip, os_arch AS architecture, name AS hostname, os_name, os_platform, os_version, "
    "`group`, connection_status FROM agent;",
    "SELECT id FROM agent WHERE id > ? AND connection_status = ?;",
    "SELECT * FROM agent WHERE id = ?;",
    "SELECT id FROM agent WHERE id > ? AND (connection_status = 'active' OR connection_status = 'pending') AND "
    "last_keepalive < ?;",
    "SELECT EXISTS(SELECT 1 FROM agent WHERE id=?);",
    "PRAGMA foreign_keys=ON;",
    "PRAGMA synchronous=1;",
};
