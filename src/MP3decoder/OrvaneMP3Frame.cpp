// Frame header, side information and scale factors of MPEG-1 Layer III (ISO/IEC 11172-3, 2.4.1.3,
// 2.4.1.7, 2.4.2.7).
#include "MP3decoder/OrvaneMP3Internal.h"

namespace Orvane::mp3 {

// Parses the 4-byte header. Returns the header length (4, or 6 with a CRC word) or -1.
int MP3UnpackFrameHeader(mp3DecodeContext& c, const uint8_t* frame) {
    const int layer = (frame[1] >> 1) & 3;
    const int bitrateIndex = frame[2] >> 4;
    const int rateIndex = (frame[2] >> 2) & 3;
    // Rate index 3 has to be refused before the lookup below, since MP3sfBandTable has only three
    // rows. The context is still untouched when -1 is returned.
    if (rateIndex == 3 || layer == 0 || bitrateIndex == 15) return -1;
    const int versionBits = (frame[1] >> 3) & 3;
    // Example: a second byte of 0xFB gives version bits 3 and has bit 3 set, so version is 0, the
    // value that selects two granules below.
    c.version = versionBits == 0 ? 2 : ((frame[1] & 8) ? 0 : 1);
    const int channelMode = frame[3] >> 6;
    c.mono = channelMode == 3;
    // The extension bits count only in joint stereo (mode 1). In other modes the zero makes
    // MP3Dequantize skip both mid/side and intensity.
    c.modeExtension = channelMode == 1 ? (frame[3] >> 4) & 3 : 0;
    // Only MPEG-1 reaches this function (the sync test refuses the others).
    c.sfBandTable = MP3sfBandTable[rateIndex];
    c.channels = c.mono ? 1 : 2;
    c.granules = c.version == 0 ? 2 : 1;
    // A cleared protection bit means a 16-bit CRC follows the header; its two bytes are counted in
    // the length but not checked here.
    return (frame[1] & 1) ? 4 : 6;
}

// Parses the side information after the header. Returns its length: 17 mono, 32 stereo.
int MP3UnpackSideInfo(mp3DecodeContext& c, const uint8_t* data) {
    // The fields fill this size exactly: each granule and channel takes 59 bits, so mono is 9 + 5
    // + 4 + 2 x 59 = 136 bits and stereo 9 + 3 + 8 + 4 x 59 = 256.
    const int bytes = c.mono ? 17 : 32;
    BitReader br(data, 0, bytes * 8);
    c.mainDataBegin = static_cast<int32_t>(br.read(9));
    br.skip(c.mono ? 5 : 3);
    for (int ch = 0; ch < c.channels; ++ch)
        for (int band = 0; band < 4; ++band) c.scfsi[ch][band] = static_cast<int32_t>(br.read(1));
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < c.channels; ++ch) {
            mp3SideInfo& si = c.sideInfo[gr][ch];
            si.part23Length = static_cast<int32_t>(br.read(12));
            si.bigValues = static_cast<int32_t>(br.read(9));
            si.globalGain = static_cast<int32_t>(br.read(8));
            si.scalefacCompress = static_cast<int32_t>(br.read(4));
            si.windowSwitchingFlag = static_cast<int32_t>(br.read(1));
            // Both branches consume 22 bits, which keeps the three flags after them at the same
            // position.
            if (si.windowSwitchingFlag) {
                si.blockType = static_cast<int32_t>(br.read(2));
                si.mixedBlockFlag = static_cast<int32_t>(br.read(1));
                si.tableSelect[0] = static_cast<int32_t>(br.read(5));
                si.tableSelect[1] = static_cast<int32_t>(br.read(5));
                si.tableSelect[2] = 0;
                // One step is 8 quarter steps of attenuation, a factor of 2^-2, so
                // MP3DequantChannel can add the stored value straight to its gain.
                for (int w = 0; w < 3; ++w) si.subblockGain[w] = static_cast<int32_t>(br.read(3)) * 8;
                si.region0Count = (si.blockType == 2 && !si.mixedBlockFlag) ? 8 : 7;
                // The counts add up to 20, so MP3DecodeHuffman places the second region's end at
                // long boundary 22. For block type 2 it ignores both counts.
                si.region1Count = 20 - si.region0Count;
                if (si.blockType == 0) {
                    // Reserved combination: the granule decodes as silence.
                    si.part23Length = 0;
                    si.bigValues = 0;
                    si.scalefacCompress = 0;
                }
            } else {
                // These fields are not transmitted here and the record is reused, so they are
                // reset lest an earlier frame's values steer the later stages.
                si.blockType = 0;
                si.mixedBlockFlag = 0;
                for (int r = 0; r < 3; ++r) si.tableSelect[r] = static_cast<int32_t>(br.read(5));
                for (int w = 0; w < 3; ++w) si.subblockGain[w] = 0;
                // The counts can reach 15 and 7, beyond the last band; MP3DecodeHuffman limits the
                // resulting boundary indices to 22.
                si.region0Count = static_cast<int32_t>(br.read(4));
                si.region1Count = static_cast<int32_t>(br.read(3));
            }
            si.preflag = static_cast<int32_t>(br.read(1));
            si.scalefacScale = static_cast<int32_t>(br.read(1));
            si.count1TableSelect = static_cast<int32_t>(br.read(1));
        }
    }
    return bytes;
}

// Reads one granule's and channel's scale factors from data + *bitOffset bits. Returns the whole
// bytes consumed and leaves the bit position within the next byte in *bitOffset.
int MP3UnpackScaleFactors(mp3DecodeContext& c, const uint8_t* data, int* bitOffset, int bitsAvailable, int granule,
                          int channel) {
    const mp3SideInfo& si = c.sideInfo[granule][channel];
    mp3ScaleFactors& sf = c.scaleFactors[granule][channel];
    const int slen1 = scalefactorCompressTable[si.scalefacCompress][0];
    const int slen2 = scalefactorCompressTable[si.scalefacCompress][1];
    BitReader br(data, *bitOffset, bitsAvailable);
    if (si.blockType == 2) {
        int band = 0;
        if (si.mixedBlockFlag) {
            for (; band < 8; ++band) sf.l[band] = static_cast<uint8_t>(br.read(slen1));
            // Short bands 0..2 are not sent in a mixed block, as the eight long bands replace
            // them; MP3DequantChannel also starts at band 3.
            for (int b = 3; b < 6; ++b)
                for (int w = 0; w < 3; ++w) sf.s[b][w] = static_cast<uint8_t>(br.read(slen1));
        } else {
            for (int b = 0; b < 6; ++b)
                for (int w = 0; w < 3; ++w) sf.s[b][w] = static_cast<uint8_t>(br.read(slen1));
        }
        for (int b = 6; b < 12; ++b)
            for (int w = 0; w < 3; ++w) sf.s[b][w] = static_cast<uint8_t>(br.read(slen2));
        // Band 12 has no transmitted factor; zero leaves it with the global and subblock gain
        // alone.
        for (int w = 0; w < 3; ++w) sf.s[12][w] = 0;
    } else {
        static constexpr int kGroupStart[5] = {0, 6, 11, 16, 21};
        const mp3ScaleFactors& first = c.scaleFactors[0][channel];
        for (int g = 0; g < 4; ++g) {
            const int bits = g < 2 ? slen1 : slen2;
            // Copied groups consume no bits and take granule 0's factors, so granule 0 must be
            // unpacked before granule 1.
            const bool copy = granule == 1 && c.scfsi[channel][g];
            for (int b = kGroupStart[g]; b < kGroupStart[g + 1]; ++b)
                sf.l[b] = copy ? first.l[b] : static_cast<uint8_t>(br.read(bits));
        }
        sf.l[21] = 0;
        sf.l[22] = 0;
    }
    c.part23Length[granule][channel] = si.part23Length;
    // The position includes the starting offset. Example: offset 5 and lengths 4 and 3 in a long
    // block read 11 x 4 + 10 x 3 = 74 bits, giving position 79: 9 whole bytes and offset 7.
    const int bits = br.position();
    *bitOffset = bits & 7;
    return bits >> 3;
}

}  // namespace Orvane::mp3
