#pragma once
// Random byte generator (CTR_DRBG with AES-256), as the RSA operations use it for padding and
// blinding. Interface only until the generator lands.
#include "net/OrvaneAES.h"

namespace Orvane {

class randomByteGenerator {
public:
    // Seeds from the platform's secure source with a personalisation text; false when seeding
    // fails (the generator must then not be used).
    [[nodiscard]] bool init(const unsigned char* personalisation, int length, int entropyLength);
    // 0 when `length` bytes were written, -1 otherwise (more than 1024 bytes, failed reseed).
    [[nodiscard]] int generate(unsigned char* out, int length);

    AES cipher;
    unsigned char counterBlock[16];
    int reseedCounter;
    int entropyLength;
    int reseedInterval;
};

}  // namespace Orvane
