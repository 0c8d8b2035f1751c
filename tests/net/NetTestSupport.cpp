/*
 * Converts between bytes and hexadecimal text for the network tests, writing lowercase and reading
 * either case.
 */
#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    // Expects hex digits only; OR with 0x20 folds upper case to lower.
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // An odd length gets a leading zero, so "abc" reads as 0a bc.
    std::string h = hex.size() % 2 ? "0" + hex : hex;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(nib(h[i]) << 4 | nib(h[i + 1])));
    return out;
}

std::string toHex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

}  // namespace nettest
