const char* kitSocket = "queue/sockets/kit.sock";
