#include "support/gate.hpp"

#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace lumbrin::test {

std::unique_ptr<devgate::DevGate> start_gate(devgate::Options options) {
    auto started = devgate::DevGate::start(std::move(options));
    if (!started)
        throw std::runtime_error("the local gate did not start: " + started.error());
    return std::move(*started);
}

devgate::Reply reply(int status, std::string body, std::string content_type,
                     std::vector<std::pair<std::string, std::string>> headers) {
    devgate::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    r.headers = std::move(headers);
    return r;
}

std::uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    int error = errno;
    ::close(fd);
    if (!bound)
        throw std::system_error(error, std::generic_category(), "bind 127.0.0.1:0");
    return ntohs(address.sin_port);
}

} // namespace lumbrin::test
