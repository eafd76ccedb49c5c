// AcceptFaults, a daemon's accept() failed on one port by the test through a seccomp filter.
#pragma once
// accept() of a real daemon failing on one of its ports with an error the test chooses, for as
// long as it chooses: a seccomp filter installed in the daemon's child before the exec hands
// every accept to the test, which fails those on the port while a fault is on and lets the
// others, and all of them after it, run as they would.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>

namespace systemtest
{
class AcceptFaults
{
public:
    AcceptFaults() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_channel); }
    ~AcceptFaults()
    {
        m_stop = true;
        if (m_answering.joinable())
        {
            m_answering.join();
        }
        for (const int fd : {m_channel[0], m_channel[1], m_notices, m_daemon})
        {
            if (fd >= 0)
            {
                ::close(fd);
            }
        }
    }
    AcceptFaults(const AcceptFaults&) = delete;
    AcceptFaults& operator=(const AcceptFaults&) = delete;

    // In the daemon's child, right before the exec: system calls only. The filter's descriptor
    // goes to the test over the channel.
    bool install() const noexcept
    {
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept4, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        };
        const sock_fprog program {static_cast<unsigned short>(std::size(code)), code};
        const long notices =
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
        if (notices < 0)
        {
            return false;
        }
        DescriptorMessage message;
        cmsghdr* rights = CMSG_FIRSTHDR(&message.header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        const int fd = static_cast<int>(notices);
        std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
        const bool sent = ::sendmsg(m_channel[1], &message.header, MSG_NOSIGNAL) == 1;
        ::close(fd);
        return sent;
    }

    // Once the daemon is forked: takes its filter's descriptor and answers every accept it makes.
    bool supervise(pid_t daemon, std::uint16_t port)
    {
        ::close(m_channel[1]);
        m_channel[1] = -1;
        m_daemon = static_cast<int>(::syscall(SYS_pidfd_open, daemon, 0));
        m_port = port;
        DescriptorMessage message;
        const timeval wait {10, 0};
        ::setsockopt(m_channel[0], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // End of file when the child exited or exec'd without sending it.
        if (m_daemon < 0 || ::recvmsg(m_channel[0], &message.header, MSG_CMSG_CLOEXEC) != 1)
        {
            return false;
        }
        const cmsghdr* rights = CMSG_FIRSTHDR(&message.header);
        if (rights == nullptr || rights->cmsg_type != SCM_RIGHTS)
        {
            return false;
        }
        std::memcpy(&m_notices, CMSG_DATA(rights), sizeof m_notices);
        m_answering = std::thread([this] { answer(); });
        return true;
    }

    // accept on the port fails with the error from now on; 0 lets it work again.
    void fail(int error) { m_error = error; }

    // Whether an accept on the port failed within ten seconds.
    bool waitForFailure() const
    {
        for (int i = 0; i < 400 && m_failed == 0; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return m_failed > 0;
    }

private:
    // One byte with room for one descriptor beside it.
    struct DescriptorMessage
    {
        DescriptorMessage()
        {
            header.msg_iov = &data;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
        }
        DescriptorMessage(const DescriptorMessage&) = delete;
        DescriptorMessage& operator=(const DescriptorMessage&) = delete;

        char byte = 0;
        iovec data {&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr header {};
    };

#if defined(__x86_64__)
    static constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    static constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#endif

    void answer()
    {
        while (!m_stop)
        {
            pollfd ready {m_notices, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
            {
                continue;
            }
            if ((ready.revents & POLLIN) == 0)
            {
                // The daemon is gone.
                return;
            }
            seccomp_notif call {};
            if (::ioctl(m_notices, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
            {
                continue;
            }
            seccomp_notif_resp reply {};
            reply.id = call.id;
            const int error = m_error;
            if (error != 0 && onPort(static_cast<int>(call.data.args[0])))
            {
                reply.error = -error;
                ++m_failed;
            }
            else
            {
                reply.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            }
            ::ioctl(m_notices, SECCOMP_IOCTL_NOTIF_SEND, &reply);
        }
    }

    // Whether the daemon's descriptor is a socket bound to the port.
    bool onPort(int fd) const
    {
        const int own = static_cast<int>(::syscall(SYS_pidfd_getfd, m_daemon, fd, 0));
        if (own < 0)
        {
            return false;
        }
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        const bool bound = ::getsockname(own, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        ::close(own);
        // sin_port and sin6_port lie at the same place.
        return bound && (address.ss_family == AF_INET || address.ss_family == AF_INET6)
               && ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port) == m_port;
    }

    int m_channel[2] {-1, -1};
    int m_notices {-1};
    int m_daemon {-1};
    std::uint16_t m_port {0};
    std::atomic<int> m_error {0};
    std::atomic<std::size_t> m_failed {0};
    std::atomic<bool> m_stop {false};
    std::thread m_answering;
};
} // namespace systemtest
