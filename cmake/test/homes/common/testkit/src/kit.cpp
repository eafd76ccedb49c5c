// Homes fixture: a test kit that names a socket path, which a kit may do.
const char* kitSocket = "queue/sockets/kit.sock";
