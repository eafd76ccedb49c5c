// A legacy agent for the relay, command-socket and upgrade tests, over UDP or a socket
// pair, answering the daemon's requests through a handler.
#pragma once
// A legacy agent of the fixture's key table on the far end of a UDP or TCP
// connection: it reads what the daemon sends and, for each "#!-req <counter> <text>",
// stores the replies its handler gives through req_save, as a message worker does.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <portald/network/netbuffer.h>
#include <portald/network/sender.h>
#include <portald/relay/relay.h>
#include <portald/daemon_config/settings.h>
#include <tv_crypto/secure_msg.h>

// Owns both ends of the connection and a thread that lives from the constructor to the destructor.
// The handler runs on that thread, so whatever it shares with the test needs its own protection.
class FakeAgent
{
public:
    using Handler = std::function<std::vector<std::string>(const std::string& payload)>;

    // index: the agent's entry in the key table; transport: REMOTE_TCP or REMOTE_UDP.
    FakeAgent(int index, int transport, Handler handler)
        : m_index(index)
        , m_transport(transport)
        , m_handler(std::move(handler))
    {
        agent_keyentry_t* entry = portald_keys.entries[index];
        // A fresh time makes the agent look recently heard from.
        entry->last_received = rem_now();
        entry->transport = transport;
        if (transport == REMOTE_UDP)
        {
            m_daemon = socket(AF_INET, SOCK_DGRAM, 0);
            m_agent = socket(AF_INET, SOCK_DGRAM, 0);
            struct sockaddr_storage address {};
            auto* in = reinterpret_cast<struct sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(struct sockaddr_in);
            // The port in the address is 0, so the system picks a free one; getsockname then reads
            // it back for the key entry, where the daemon finds the agent.
            bind(m_agent, reinterpret_cast<struct sockaddr*>(&address), length);
            getsockname(m_agent, reinterpret_cast<struct sockaddr*>(&address), &length);
            portald_udp_socket = m_daemon;
            entry->peer_address = address;
        }
        else
        {
            int pair[2];
            // A connected pair of Unix stream sockets stands in for the TCP connection. The
            // daemon's end has to be opened in the send buffer, because run() sends from there.
            socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
            m_daemon = pair[0];
            m_agent = pair[1];
            struct sockaddr_storage address {};
            nb_open(&netbuffer_send, m_daemon, &address);
            entry->socket = m_daemon;
        }
        // Started last, since run() uses the descriptors and the buffer prepared above.
        m_thread = std::thread([this] { run(); });
    }
    ~FakeAgent()
    {
        m_stop = true;
        // Joined before anything is closed, because run() uses both descriptors until it ends. The
        // globals are then set to -1 so that they don't name a closed descriptor.
        m_thread.join();
        if (m_transport == REMOTE_UDP)
        {
            portald_udp_socket = -1;
        }
        else
        {
            portald_keys.entries[m_index]->socket = -1;
        }
        close(m_daemon);
        close(m_agent);
    }
    // Every text the agent received, in order.
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> locked(m_mutex);
        return m_received;
    }

private:
    void run()
    {
        std::string stream;
        while (!m_stop)
        {
            // Over TCP the daemon's messages wait in the send buffer; this thread flushes them
            // itself, until nothing more goes out.
            while (m_transport == REMOTE_TCP && nb_send(&netbuffer_send, m_daemon) > 0)
            {
            }
            struct pollfd wait {m_agent, POLLIN, 0};
            // The 10 ms limit lets the loop notice a stop and flush newly buffered messages even
            // when nothing arrives.
            if (poll(&wait, 1, 10) <= 0)
            {
                continue;
            }
            char bytes[70000];
            const ssize_t got = recv(m_agent, bytes, sizeof bytes, 0);
            if (got <= 0)
            {
                continue;
            }
            // A datagram is one whole message, whereas stream data must first be cut into
            // messages.
            if (m_transport == REMOTE_UDP)
            {
                handle(std::string(bytes, static_cast<size_t>(got)));
                continue;
            }
            stream.append(bytes, static_cast<size_t>(got));
            // Each message follows a 4-byte length, lowest byte first: 05 01 00 00 is 261. One
            // read may bring several messages or part of one, so an incomplete message stays in
            // the stream for the next read.
            while (stream.size() >= 4)
            {
                uint32_t size = 0;
                for (int i = 3; i >= 0; --i)
                {
                    size = (size << 8) | static_cast<unsigned char>(stream[static_cast<size_t>(i)]);
                }
                if (stream.size() < 4 + size)
                {
                    break;
                }
                handle(stream.substr(4, size));
                stream.erase(0, 4 + size);
            }
        }
    }
    void handle(std::string wire)
    {
        const auto size = static_cast<unsigned int>(wire.size() - 1);
        wire.push_back('\0');
        std::vector<char> clear(wire.size() + 64);
        char* text = nullptr;
        size_t length = 0;
        // A message that can't be read is neither recorded nor answered.
        if (ReadSecMSG(&portald_keys, wire.data(), clear.data(), m_index, size, &length, "127.0.0.1", &text) != 0)
        {
            return;
        }
        const std::string message(text, length);
        {
            // Released before the handler is called, so a handler may itself call received().
            std::lock_guard<std::mutex> locked(m_mutex);
            m_received.push_back(message);
        }
        if (message.rfind("#!-req ", 0) != 0)
        {
            return;
        }
        // The prefix is 7 characters long. In "#!-req 12 status" the blank is at 9, giving counter
        // "12" and payload "status". Without a blank the rest is the counter and the payload is
        // empty.
        const size_t blank = message.find(' ', 7);
        const std::string counter = message.substr(7, blank - 7);
        const std::string payload = blank == std::string::npos ? "" : message.substr(blank + 1);
        // Recorded like any other text, but not passed to the handler and not answered.
        if (payload == "ack")
        {
            return;
        }
        // Replies are stored in order under the request's counter, directly and not over the
        // socket. An empty list leaves the request unanswered.
        for (const std::string& reply : m_handler(payload))
        {
            req_save(counter.c_str(), reply.data(), reply.size());
        }
    }

    int m_index;
    int m_transport;
    Handler m_handler;
    int m_daemon = -1;
    int m_agent = -1;
    std::atomic<bool> m_stop {false};
    std::mutex m_mutex;
    std::vector<std::string> m_received;
    std::thread m_thread;
};
