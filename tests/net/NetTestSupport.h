#pragma once
// Helpers shared by the network-and-security tests: hexadecimal, files and reference tools.
#include <cstdint>
#include <string>
#include <vector>

#include "LocalServers.h"

namespace nettest {

std::vector<uint8_t> fromHex(const std::string& hex);
std::string toHex(const uint8_t* p, size_t n);
inline std::string toHex(const std::vector<uint8_t>& v) { return toHex(v.data(), v.size()); }

}  // namespace nettest
