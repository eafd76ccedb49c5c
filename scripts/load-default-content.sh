#!/bin/sh
# Imports the shipped default content as namespace "local" and routes events
# to it, through the engine's API socket, unless route "local" exists already.
set -eu
home=${1:-/opt/kelto-manager}
socket=${KELTO_SERVER_API_SOCKET:-$home/queue/sockets/engine-api-http.sock}
content=${KELTO_DEFAULT_CONTENT:-$home/etc/default-content.json}

# Posts stdin to a path; fails unless the answer's status is OK, saying in
# one line what the engine refused (the second argument) and why, and in one
# WARNING line each member it dropped.
api() {
    answer=$(curl -sS -m 60 --unix-socket "$socket" -H 'Content-Type: application/json' \
        -X POST --data-binary @- "http://localhost$1") || return 1
    case $answer in
        *'"status":"OK"'* | *'"status": "OK"'*) ;;
        *) echo "kelto-manager: ERROR: the engine refused $2: $answer" >&2; return 1 ;;
    esac
    case $answer in
        *'"warnings"'*)
            printf '%s' "$answer" | python3 -c '
import json, sys
for warning in json.load(sys.stdin).get("warnings", []):
    print("kelto-manager: WARNING: " + sys.argv[1] + ": " + warning)' "$2" >&2 ;;
    esac
}

if printf '%s' '{"name":"local"}' | api /_internal/router/route/get 2>/dev/null; then
    echo "kelto-manager: route \"local\" exists, default content not loaded"
    exit 0
fi

# The document travels as a JSON string inside the request.
python3 - "$content" <<'PY' | api /_internal/content/namespace/import "the default content of $content"
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    document = f.read()
json.loads(document)
print(json.dumps({"space": "local", "jsonContent": document, "force": False}))
PY

printf '%s' '{"route":{"name":"local","namespaceId":"local","priority":1000,"description":"Shipped default content"}}' \
    | api /_internal/router/route/post "route \"local\" over the default content of $content"
echo "kelto-manager: default content imported as namespace \"local\" with route \"local\""
