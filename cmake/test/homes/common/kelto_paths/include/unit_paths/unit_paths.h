#pragma once
#define UNIT_SOCK "queue/sockets/unit.sock"
