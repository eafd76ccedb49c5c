// A minimal GET client over a Unix socket for tests that read the admin server
// and other local endpoints, with no HTTP library between test and server.
#include <portald/testsupport/unixHttpGet.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace portald::testsupport
{

std::string unixHttpGet(const std::string& socketPath, const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
    {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: admin\r\n\r\n";
        (void)!::write(fd, request.data(), request.size());
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof(buffer))) > 0)
        {
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

} // namespace portald::testsupport
