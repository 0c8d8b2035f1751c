#pragma once
// AES block cipher (FIPS-197) with 128-, 192- and 256-bit keys: ECB on one block, CBC, CFB with
// 128-bit and 8-bit feedback, and counter mode (SP 800-38A). Runs on the processor's AES
// instructions where it has them, else on lookup tables; both give the same bytes (the
// library's kernel-set choice picks the path: ORVANE_KERNELS=scalar forces the tables).
//
// A plain record: setKey creates or replaces the key, wipe (or the destructor) destroys it.
// Concurrent operations that only read the key may share one record; IVs, counters and
// positions belong to the caller. Nothing allocates. Every mode allows input == output.
#include <cstdint>

namespace Orvane {

class AES {
public:
    // Expands a 128-, 192- or 256-bit key; false for any other size, with the record untouched.
    [[nodiscard]] bool setKey(const unsigned char* key, int keyBits);
    // One 16-byte block.
    void cryptECB(bool encrypt, const unsigned char* input, unsigned char* output) const;
    // CBC encryption or decryption of `length` bytes (a multiple of 16, else false and nothing
    // is done; a length of 2^31 or more, a negative count, is refused too). The IV is updated in
    // place so that consecutive calls continue the chain; input and output may be the same.
    [[nodiscard]] bool cryptCBC(bool encrypt, unsigned char iv[16], unsigned int length, const unsigned char* input,
                                unsigned char* output) const;
    // CFB with 128-bit feedback that may stop inside a block: ivOffset (taken modulo 16) is the
    // position in the current keystream block; returns the new position. length <= 0 does
    // nothing and returns ivOffset.
    int cryptCFB128(bool encrypt, int ivOffset, unsigned char iv[16], int length, const unsigned char* input,
                    unsigned char* output) const;
    // CFB with 8-bit feedback, one block encryption per byte; length <= 0 does nothing.
    void cryptCFB8(bool encrypt, unsigned char iv[16], int length, const unsigned char* input,
                   unsigned char* output) const;
    // Counter mode that may stop inside a block: offset (modulo 16) is the position in
    // streamBlock, the keystream of the last counter value; the 16-byte counter is big-endian and
    // incremented after each use. Returns the new position; length <= 0 returns offset.
    int cryptCTR(unsigned char nonceCounter[16], int offset, unsigned char streamBlock[16], int length,
                 const unsigned char* input, unsigned char* output) const;
    // Zeroes the round keys; the record needs setKey before its next use.
    void wipe();
    // Wipes the round keys.
    ~AES();

    // Rounds of the key in use: 10, 12 or 14.
    int roundCount() const { return rounds; }

private:
    // Round keys, four words each, every word holding four key-schedule bytes in memory order
    // (least significant first): the layout both the tables and the instructions read.
    uint32_t encryptKeys[60];
    uint32_t decryptKeys[60];  // the equivalent inverse cipher's
    int rounds;
};

}  // namespace Orvane
