#pragma once
// Sample-format conversions, interleaving, gain ramps, mid/side, peaks, dot product, and the
// four-input stereo and mono mixers.
//
// Every routine is real-time safe (no allocation, lock or system call), reentrant, reports no
// errors and checks no pointer for null unless its comment says so. Counts are unsigned.
// "frames" counts sample frames, "values" single samples. Float full scale is 1.0; interleaved
// stereo is frames of (left, right).
//
// In place (output == input, exactly the same buffer) is allowed for every float routine whose
// output has the layout of an input: Volume and friends, ChangeVolume and friends, Add1/Add2/Add4,
// mid/side, CrossMono, CrossStereo, StereoToMono (output over the input's first half), and the
// mixers. Partially overlapping buffers are never allowed; Interleave/DeInterleave and their
// variants and the format conversions are never in place.
//
// Gain ramps: frame 0 uses the start gain; step = (end - start) / frames in single precision
// (0 when infinite or NaN); the gain of each next frame is the previous gain plus the step, so
// the last frame uses start + (frames - 1) x step and the caller starts the next block at the
// end value.
#include <cstdint>

namespace Orvane {

// ---- Format conversions: frames x channels samples, layout kept ---------------------------

// x / 128.
void CharToFloat(const int8_t* input, float* output, unsigned int frames, unsigned int channels);
// x x 128 truncated toward zero, saturated to -128..127; NaN gives 0.
void FloatToChar(const float* input, int8_t* output, unsigned int frames, unsigned int channels);
// Packed little-endian 24-bit two's complement (3 bytes a sample) x 2^-23.
void Bit24ToFloat(const void* input, float* output, unsigned int frames, unsigned int channels);
// w = x x 2^31 truncated toward zero, saturated to the int32 range (NaN gives 0); writes the upper
// three bytes of w, least significant first.
void FloatTo24bit(const float* input, void* output, unsigned int frames, unsigned int channels);
// x x 2^-31.
void IntToFloat(const int32_t* input, float* output, unsigned int frames, unsigned int channels);
// x x 2^31 truncated toward zero, saturated to the int32 range; NaN gives 0.
void FloatToInt(const float* input, int32_t* output, unsigned int frames, unsigned int channels);
// x clamped to -1..1, x 32767, truncated toward zero (-1.0 gives -32767); NaN gives 0.
void FloatToShortInt(const float* input, int16_t* output, unsigned int frames, unsigned int channels);
// x x (1/32767 in single precision): 32767 gives 1.0, -32768 a little below -1.0.
void ShortIntToFloat(const int16_t* input, float* output, unsigned int frames, unsigned int channels);

// ---- Stereo interleaving ---------------------------------------------------------------------

// Each channel as FloatToShortInt, written left, right.
void FloatToShortIntInterleave(const float* left, const float* right, int16_t* output, unsigned int frames);
// As ShortIntToFloat on interleaved stereo; peaks[0], peaks[1] get the largest absolute
// converted value of each channel (0 for no frames).
void ShortIntToFloatGetPeaks(const int16_t* input, float* output, unsigned int frames, float* peaks);
void Interleave(const float* left, const float* right, float* output, unsigned int frames);
// Adds left and right into the interleaved output.
void InterleaveAdd(const float* left, const float* right, float* output, unsigned int frames);
// As Interleave; peaks[0], peaks[1] get the largest absolute left and right value (NaN ignored).
void InterleaveAndGetPeaks(const float* left, const float* right, float* output, unsigned int frames, float* peaks);
void DeInterleave(const float* input, float* left, float* right, unsigned int frames);
// As DeInterleave, each value x gain.
void DeInterleaveMultiply(const float* input, float* left, float* right, unsigned int frames, float gain);
// Adds into left and right.
void DeInterleaveAdd(const float* input, float* left, float* right, unsigned int frames);
// Adds value x gain into left and right.
void DeInterleaveMultiplyAdd(const float* input, float* left, float* right, unsigned int frames, float gain);

// ---- Gains and ramps (interleaved stereo unless said otherwise) ------------------------------

// output = input x gain, gain ramping from start toward end (step 0 when start == end).
void Volume(const float* input, float* output, float gainStart, float gainEnd, unsigned int frames);
// output += input x gain, ramping as Volume.
void VolumeAdd(const float* input, float* output, float gainStart, float gainEnd, unsigned int frames);
// output = input x gain, gain growing by gainStep each frame; a non-finite start gain is 1.0,
// a non-finite step 0.
void ChangeVolume(const float* input, float* output, float gainStart, float gainStep, unsigned int frames);
// output += input x gain, as ChangeVolume.
void ChangeVolumeAdd(const float* input, float* output, float gainStart, float gainStep, unsigned int frames);
// Mono output = left x left gain + right x right gain, both ramping (not halved).
void StereoToMono(const float* input, float* output, float leftGainStart, float leftGainEnd,
                  float rightGainStart, float rightGainEnd, unsigned int frames);
// Mono output = A x gain A + B x gain B, both ramping.
void CrossMono(const float* inputA, const float* inputB, float* output, float gainAStart, float gainAEnd,
               float gainBStart, float gainBEnd, unsigned int frames);
// Per channel: output = A x gain A + B x gain B, both ramping.
void CrossStereo(const float* inputA, const float* inputB, float* output, float gainAStart, float gainAEnd,
                 float gainBStart, float gainBEnd, unsigned int frames);

// ---- Arithmetic and mid/side -----------------------------------------------------------------

// output[i] = input[i] + output[i].
void Add1(const float* input, float* output, unsigned int values);
// output[i] = a[i] + b[i].
void Add2(const float* a, const float* b, float* output, unsigned int values);
// output[i] = ((a[i] + b[i]) + c[i]) + d[i].
void Add4(const float* a, const float* b, const float* c, const float* d, float* output, unsigned int values);
// (L, R) -> (L + R, L - R), not halved.
void StereoToMidSide(const float* input, float* output, unsigned int frames);
// (M, S) -> ((M + S) x 0.5, (M - S) x 0.5).
void MidSideToStereo(const float* input, float* output, unsigned int frames);

// ---- Levels ----------------------------------------------------------------------------------

// Largest absolute value; 0 for no values; NaN never becomes the peak.
float Peak(const float* values, unsigned int count);
// Per-channel peaks of interleaved input. For 1, 2, 4, 8, 16 and 32 channels peaks[c] is
// overwritten (0 for no frames); for other counts the array accumulates (the caller presets
// it): peaks[c] becomes |x| when |x| is greater or peaks[c] is NaN. NaN samples never become a
// peak. Nothing when input or peaks is null.
void GetPeaks(const float* input, unsigned int channels, unsigned int frames, float* peaks);
// True when some value is infinite or NaN; false for no values.
bool HasNonFinite(const float* values, unsigned int count);
// Sum of a[i] x b[i] in single precision: four lanes (element i into lane i mod 4), blocks of 16
// through four lane accumulators summed ((A0 + A1) + A2) + A3 before the rest, the tail padded
// with zeros, the lanes summed ((l0 + l1) + l2) + l3.
float DotProduct(const float* a, const float* b, unsigned int count);

// ---- Copies between stereo or mono and multichannel interleaved buffers ----------------------

// Nothing when a buffer is null or channelIndex >= channels (for more than one channel); with one
// channel a plain copy; else output[f x channels + channelIndex] = input[f].
void CopyMonoToInterleaved(const float* input, unsigned int channelIndex, float* output, unsigned int channels,
                           unsigned int frames);
// Nothing when frames is 0, a buffer is null, channels < 2, or (above 2 channels)
// channelIndex + 2 > channels. With 2 channels the whole input x gain (index unused); else the
// pair lands at channelIndex, channelIndex + 1, x gain (a plain copy when gain is exactly 1).
void CopyStereoToInterleaved(const float* input, unsigned int channelIndex, float* output, unsigned int channels,
                             unsigned int frames, float gain);
// With one channel a plain copy; else output[f] = input[f x channels + channelIndex]; nothing when
// channelIndex >= channels.
void CopyMonoFromInterleaved(const float* input, unsigned int channels, float* output, unsigned int channelIndex,
                             unsigned int frames);
// With two channels a plain copy (index unused); else frame f = the pair at channelIndex;
// nothing when channelIndex + 2 > channels.
void CopyStereoFromInterleaved(const float* input, unsigned int channels, float* output, unsigned int channelIndex,
                               unsigned int frames);

// ---- Other -----------------------------------------------------------------------------------

// 440 x 2^(note / 12) Hz in single precision; note counts semitones from A4.
float frequencyOfNote(int note);
// Library version number: 20607.
int Version();

// ---- Mixers ------------------------------------------------------------------------------------
//
// One thread processes a mixer at a time. Gains may be written by other threads between calls;
// process reads them once per chunk of 1024 frames with relaxed atomic loads (writers use
// Orvane::sharedStore of OrvaneSharedFields.h, readers of the peaks sharedLoad) and publishes
// the peaks with relaxed atomic stores.

// Four interleaved stereo inputs summed with per-input, per-channel gains that glide from their
// previous value to the new one over one block (so the first block fades in from silence).
class StereoMixer {
public:
    StereoMixer();
    ~StereoMixer();
    StereoMixer(const StereoMixer&) = delete;
    StereoMixer& operator=(const StereoMixer&) = delete;

    // Any null input is silence; output is overwritten and may be the same buffer as any input.
    // Blocks above 1024 frames run as chunks of 1024: the glide happens in the first chunk and
    // the peaks are those of the last chunk. frames 0 writes nothing. Audio thread.
    void process(const float* input0, const float* input1, const float* input2, const float* input3,
                 float* output, unsigned int frames);

    float inputGain[8];   // input 0 left, input 0 right, input 1 left, ... input 3 right; 1.0
    float inputPeak[8];   // written by process: largest |input| per input channel, before gains
    float outputGain[2];  // left, right; multiplied into the input gains; 1.0
    float outputPeak[2];  // written by process: largest |output| per channel

private:
    struct Internals;
    Internals* internals;
};

// The same for four mono inputs, without peaks.
class MonoMixer {
public:
    MonoMixer();
    ~MonoMixer();
    MonoMixer(const MonoMixer&) = delete;
    MonoMixer& operator=(const MonoMixer&) = delete;

    // output = ((in0 x g0 + in1 x g1) + in2 x g2) + in3 x g3, gains gliding; as StereoMixer.
    void process(const float* input0, const float* input1, const float* input2, const float* input3,
                 float* output, unsigned int frames);

    float inputGain[4];  // one per input; 1.0
    float outputGain;    // 1.0

private:
    struct Internals;
    Internals* internals;
};

}  // namespace Orvane
