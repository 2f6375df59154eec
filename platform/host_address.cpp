/*
 * Judges a host by its text alone, with no name lookup. The checks of the spelling come first,
 * then the text is parsed as IPv4 or IPv6, and only an address that is not loopback is compared
 * with those of the interfaces.
 */
#include "host_address.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>

namespace {

// address points to an in_addr or in6_addr, as family says, in network byte order.
bool OwnAddress(int family, const void* address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool own = false;
    for (const ifaddrs* i = list; i != nullptr && !own; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != family)
            continue;
        if (family == AF_INET)
            own = std::memcmp(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, address,
                              sizeof(in_addr)) == 0;
        else
            own = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, address,
                              sizeof(in6_addr)) == 0;
    }
    freeifaddrs(list);
    return own;
}

} // namespace

bool IsThisMachine(const std::string& host) {
    if (host.empty())
        return false;
    if (host[0] == '/' || host[0] == '@')
        return true; // a Unix socket
    const char* suffix = ".localhost";
    const size_t n = std::strlen(suffix);
    // The size test keeps the pointer inside the text: "db.localhost" matches, ".localhost" alone
    // does not.
    if (strcasecmp(host.c_str(), "localhost") == 0 ||
        (host.size() > n && strcasecmp(host.c_str() + host.size() - n, suffix) == 0))
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127 || OwnAddress(AF_INET, &v4);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            in_addr mapped{};
            std::memcpy(&mapped, v6.s6_addr + 12, sizeof mapped);
            return (ntohl(mapped.s_addr) >> 24) == 127 || OwnAddress(AF_INET, &mapped);
        }
        return OwnAddress(AF_INET6, &v6);
    }
    return false;
}
