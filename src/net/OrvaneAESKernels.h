#pragma once
// Block kernels behind OrvaneAES.h. The table set is the reference; the AES-instruction set gives
// the same bytes. Round keys are `rounds + 1` groups of four little-endian words.
#include <array>
#include <cstddef>
#include <cstdint>

#include "net/OrvaneCryptoKernels.h"

namespace Orvane {

// FIPS-197 tables, computed at compile time: the S-box and its inverse; forward round tables
// (FT0[x] packs 2·S(x), S(x), S(x), 3·S(x) from the least significant byte up; FT1..FT3 are FT0
// rotated left by 8, 16, 24 bits) and inverse ones (InvMixColumns 0e, 09, 0d, 0b of RSBox).
extern const std::array<unsigned char, 256> FSBox, RSBox;
extern const std::array<uint32_t, 256> FT0, FT1, FT2, FT3;
extern const std::array<uint32_t, 256> RT0, RT1, RT2, RT3;

namespace aesdetail {

struct Kernels {
    const char* name;
    void (*encryptBlock)(const uint32_t* keys, int rounds, const unsigned char* in, unsigned char* out);
    void (*decryptBlock)(const uint32_t* keys, int rounds, const unsigned char* in, unsigned char* out);
    void (*cbcEncrypt)(const uint32_t* keys, int rounds, unsigned char* iv, std::size_t blocks,
                       const unsigned char* in, unsigned char* out);
    void (*cbcDecrypt)(const uint32_t* keys, int rounds, unsigned char* iv, std::size_t blocks,
                       const unsigned char* in, unsigned char* out);
    // Whole-block CFB128 decryption from position 0 (the instructions run four blocks at once).
    void (*cfb128Decrypt)(const uint32_t* keys, int rounds, unsigned char* iv, std::size_t blocks,
                          const unsigned char* in, unsigned char* out);
};

extern const Kernels kTableKernels;
extern const Kernels kAesniKernels;  // requires processorHasAES()

// The kernels in use now (the library's kernel-set choice and the processor's AES instructions).
const Kernels& kernels();

}  // namespace aesdetail
}  // namespace Orvane
