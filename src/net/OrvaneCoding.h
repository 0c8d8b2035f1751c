#pragma once
// Text codings: base64 (RFC 4648, standard alphabet), PEM (RFC 7468) to and from DER, URL
// decoding. Stateless; any thread. The caller provides every output buffer except DERtoPEM's.
#include <cstdint>

namespace Orvane {

// Writes the encoding and a NUL; returns the characters before the NUL. With lineBreaks a line
// feed follows every 64 characters and the last line, so the output needs
// base64EncodeGetMaxOutputBytes(length) + length * 4 / 3 / 64 + 1 bytes.
int32_t base64Encode(const unsigned char* input, int32_t length, char* output, bool lineBreaks);
// Room for the encoding without line breaks, the NUL included.
int32_t base64EncodeGetMaxOutputBytes(int32_t length);
// Decodes up to the first character whose table value is above 63 (the default table: anything
// outside the alphabet, padding and line breaks included) and writes a NUL after the bytes;
// returns the byte count. `output` may be `input`. `table` is 256 entries, or null.
int32_t base64Decode(const char* input, unsigned char* output, const unsigned char* table = nullptr);
// Converts a PEM text to DER in place: the payload after the first "-----BEGIN" line, with tabs,
// carriage returns and line feeds removed. Returns the DER byte count; 0 without such a line.
int32_t PEMtoDER(char* text);
// A new NUL-terminated PEM text ("RSA PRIVATE KEY" when privateKey, else "PUBLIC KEY"), released
// by the caller with free(); null on size overflow or exhausted memory.
char* DERtoPEM(const unsigned char* der, int32_t length, bool privateKey);
// "+" to space, "%XY" to one byte (non-hex digits count as 0); an escape cut short by the end
// ends the output. `output` may be `input`. Returns a pointer to the output's NUL.
char* urlDecode(const char* input, char* output);

}  // namespace Orvane
