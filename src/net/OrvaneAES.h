#pragma once
// AES block cipher (FIPS-197) with CBC chaining, as HLS segment decryption uses it.
// Interface only until the cipher lands.
#include <cstdint>

namespace Orvane {

class AES {
public:
    // Expands a 128-, 192- or 256-bit key; false for any other size.
    [[nodiscard]] bool setKey(const unsigned char* key, int keyBits);
    // CBC encryption or decryption of `length` bytes (a multiple of 16, else false and nothing
    // is done). The IV is updated in place so that consecutive calls continue the chain; input
    // and output may be different buffers.
    [[nodiscard]] bool cryptCBC(bool encrypt, unsigned char iv[16], unsigned int length, const unsigned char* input,
                                unsigned char* output);
    // Wipes the round keys.
    ~AES();

private:
    uint32_t encryptKeys[60];
    uint32_t decryptKeys[60];
    int rounds;
};

}  // namespace Orvane
