// Key schedule, block modes and the kernel choice of OrvaneAES.h.
#include "net/OrvaneAES.h"

#include <cstring>

#include "net/OrvaneAESKernels.h"
#include "net/OrvaneSecureWipe.h"

namespace Orvane {
namespace aesdetail {

constinit const KernelTable<Kernels> gKernels{&kTableKernels, &kAesniKernels, &kAesniKernels, &kAesniKernels,
                                             &kAesniKernels};

// The AES check is passed separately because SSE2 or AVX support does not imply that the processor
// has AES instructions.
const Kernels& kernels() { return cryptokernels::pick(gKernels, kTableKernels, cryptokernels::processorHasAES()); }

}  // namespace aesdetail

namespace {

using aesdetail::kernels;

// Substitutes each of the four bytes through FSBox and puts it back in its own position.
inline uint32_t subWord(uint32_t w) {
    return uint32_t(FSBox[w & 0xff]) | uint32_t(FSBox[(w >> 8) & 0xff]) << 8 |
           uint32_t(FSBox[(w >> 16) & 0xff]) << 16 | uint32_t(FSBox[w >> 24]) << 24;
}

// FIPS-197, 5.2 KeyExpansion on little-endian words: RotWord is a right rotation by one byte and
// the round constant goes into the low byte.
void AESSetEncryptionKey(uint32_t* rk, const unsigned char* key, int nk, int rounds) {
    // Ten constants suffice: a 128-bit key reaches i = 40, index 9, and longer keys use fewer.
    static constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
    // Words are assembled byte by byte, so the key needs no alignment and the result does not
    // depend on the host's byte order.
    for (int i = 0; i < nk; ++i)
        rk[i] = uint32_t(key[4 * i]) | uint32_t(key[4 * i + 1]) << 8 | uint32_t(key[4 * i + 2]) << 16 |
                uint32_t(key[4 * i + 3]) << 24;
    // The schedule has 44, 52 or 60 words for 10, 12 or 14 rounds; the largest exactly fills the
    // key arrays.
    for (int i = nk; i < 4 * (rounds + 1); ++i) {
        uint32_t t = rk[i - 1];
        if (i % nk == 0) t = subWord(t >> 8 | t << 24) ^ kRcon[i / nk - 1];
        else if (nk == 8 && i % nk == 4) t = subWord(t);
        rk[i] = rk[i - nk] ^ t;
    }
}

// The equivalent inverse cipher's keys (FIPS-197, 5.3.5): the encryption keys in reverse order,
// InvMixColumns applied to all but the first and last.
void setDecryptionKey(uint32_t* dk, const uint32_t* rk, int rounds) {
    std::memcpy(dk, rk + 4 * rounds, 16);
    for (int i = 1; i < rounds; ++i)
        for (int j = 0; j < 4; ++j) {
            const uint32_t w = rk[4 * (rounds - i) + j];
            // The RT tables combine the inverse S-box with InvMixColumns. Passing each byte
            // through FSBox first cancels the inverse S-box and leaves InvMixColumns alone.
            dk[4 * i + j] = RT0[FSBox[w & 0xff]] ^ RT1[FSBox[(w >> 8) & 0xff]] ^ RT2[FSBox[(w >> 16) & 0xff]] ^
                            RT3[FSBox[w >> 24]];
        }
    std::memcpy(dk + 4 * rounds, rk, 16);
}

// Increments a 128-bit big-endian counter, the last byte first.
inline void increment(unsigned char* counter) {
    // The carry stops at the first byte that does not wrap to zero: a counter ending in 00 ff ends
    // in 01 00 afterwards. All ff bytes wrap to all zeros.
    for (int i = 15; i >= 0; --i)
        if (++counter[i]) break;
}

}  // namespace

bool AES::setKey(const unsigned char* key, int keyBits) {
    if (keyBits != 128 && keyBits != 192 && keyBits != 256) return false;
    const int nk = keyBits / 32;
    // Key words 4, 6 and 8 give 10, 12 and 14 rounds.
    rounds = nk + 6;
    AESSetEncryptionKey(encryptKeys, key, nk, rounds);
    // Must come second, since it derives its keys from the finished encryption schedule.
    setDecryptionKey(decryptKeys, encryptKeys, rounds);
    return true;
}

void AES::cryptECB(bool encrypt, const unsigned char* input, unsigned char* output) const {
    if (encrypt) kernels().encryptBlock(encryptKeys, rounds, input, output);
    else kernels().decryptBlock(decryptKeys, rounds, input, output);
}

bool AES::cryptCBC(bool encrypt, unsigned char iv[16], unsigned int length, const unsigned char* input,
                   unsigned char* output) const {
    if (length % 16 || length > 0x7fffffffu) return false;
    // An empty message succeeds and leaves the IV as it was.
    if (!length) return true;
    if (encrypt) kernels().cbcEncrypt(encryptKeys, rounds, iv, length / 16, input, output);
    else kernels().cbcDecrypt(decryptKeys, rounds, iv, length / 16, input, output);
    return true;
}

int AES::cryptCFB128(bool encrypt, int ivOffset, unsigned char iv[16], int length, const unsigned char* input,
                     unsigned char* output) const {
    if (length <= 0) return ivOffset;
    const aesdetail::Kernels& k = kernels();
    int position = ivOffset & 15;
    // With ivOffset 5 and length 40, 11 single bytes reach the block boundary, one whole block
    // follows, and the last 13 bytes go singly, so 13 is returned.
    while (length > 0) {
        if (position == 0 && length >= 16) {
            // Whole blocks at position 0: the same bytes as the byte loop, a block at a time.
            const int blocks = length / 16;
            if (encrypt) {
                for (int b = 0; b < blocks; ++b, input += 16, output += 16) {
                    k.encryptBlock(encryptKeys, rounds, iv, iv);
                    // iv holds the keystream and becomes the ciphertext, which is both the output
                    // and the input of the next encryption.
                    for (int i = 0; i < 16; ++i) output[i] = iv[i] ^= input[i];
                }
            } else {
                // Decryption also takes encryptKeys, because CFB runs the cipher forward in both
                // directions.
                k.cfb128Decrypt(encryptKeys, rounds, iv, std::size_t(blocks), input, output);
                input += 16 * blocks, output += 16 * blocks;
                // The keystream of the next block comes from the last ciphertext, kept in iv.
            }
            length -= 16 * blocks;
            continue;
        }
        // From here iv is mixed: bytes before position are already ciphertext, the rest is unused
        // keystream. A caller resuming mid-block must pass back both iv and the returned position.
        if (position == 0) k.encryptBlock(encryptKeys, rounds, iv, iv);
        // The input byte is saved before the output is written, because both may be the same
        // buffer and decryption still needs the ciphertext for iv.
        const unsigned char c = *input++;
        const unsigned char o = c ^ iv[position];
        *output++ = o;
        iv[position] = encrypt ? o : c;
        position = (position + 1) & 15;
        --length;
    }
    return position;
}

void AES::cryptCFB8(bool encrypt, unsigned char iv[16], int length, const unsigned char* input,
                    unsigned char* output) const {
    const aesdetail::Kernels& k = kernels();
    for (int n = 0; n < length; ++n) {
        // The keystream goes to a separate block because iv itself must survive to be shifted;
        // only its first byte is used.
        unsigned char block[16];
        k.encryptBlock(encryptKeys, rounds, iv, block);
        const unsigned char c = input[n];
        const unsigned char o = c ^ block[0];
        output[n] = o;
        // The ranges overlap, so this needs memmove. The freed last byte takes the ciphertext,
        // whichever the direction.
        std::memmove(iv, iv + 1, 15);
        iv[15] = encrypt ? o : c;
    }
}

int AES::cryptCTR(unsigned char nonceCounter[16], int offset, unsigned char streamBlock[16], int length,
                  const unsigned char* input, unsigned char* output) const {
    if (length <= 0) return offset;
    const aesdetail::Kernels& k = kernels();
    // A nonzero position uses streamBlock as it stands, so it must still hold the keystream of the
    // previous call.
    int position = offset & 15;
    for (int n = 0; n < length; ++n) {
        if (position == 0) {
            k.encryptBlock(encryptKeys, rounds, nonceCounter, streamBlock);
            // Incrementing after the encryption leaves nonceCounter at the next unused value when
            // the call returns.
            increment(nonceCounter);
        }
        output[n] = input[n] ^ streamBlock[position];
        position = (position + 1) & 15;
    }
    return position;
}

void AES::wipe() {
    // The whole arrays are wiped, whatever the key size. A plain memset just before destruction
    // could be dropped by the compiler as a dead store.
    secureWipe(encryptKeys, sizeof encryptKeys);
    secureWipe(decryptKeys, sizeof decryptKeys);
    rounds = 0;
}

AES::~AES() { wipe(); }

}  // namespace Orvane
