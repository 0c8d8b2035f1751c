#pragma once
// Control of the stand-in AAC frame decoder (AACDecoderStub.cpp).
#include <cstdint>
#include <vector>

namespace aacstub {
// Start addresses of the frames decoded with output, in call order.
extern std::vector<const unsigned char*> decoded;
// Every decode (and probe) fails.
extern bool failAll;
}  // namespace aacstub
