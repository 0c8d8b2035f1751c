#pragma once
// Automatic vocal pitch correction: pulls a singing voice to the nearest allowed note in real time.
//
// The pitch detector follows the input block by block; a target note is chosen from the detected
// pitch (scale, hysteresis, speed), and the voice is resynthesised by pitch-synchronous
// overlap-add: Hann-windowed grains two input periods long, read from a ring of recent input and
// laid down one output period apart (the input period scaled by the correction). The output is
// the resynthesised signal only.
//
// Threads: the owner writes the public fields and the custom scale from any thread (atomic
// stores, see OrvaneSharedFields.h); `process` runs on one audio thread and never allocates.
#include <cstdint>

namespace Orvane {

class AutomaticVocalPitchCorrection {
public:
    enum Scale : int { CHROMATIC = 0, CUSTOM = 13 };  // 1..12: major keys, 1 = C major / A minor
    enum Range : int { WIDE = 0, BASS = 1, TENOR = 2, ALTO = 3, SOPRANO = 4 };
    enum Speed : int { SUBTLE = 0, MEDIUM = 1, EXTREME = 2 };

    // 0 chromatic, 1..12 major keys on C .. B, 13 custom (the flags below); any other value acts
    // as chromatic. Default 0.
    int scale;
    // Detected range: 1 bass 40..350 Hz, 2 tenor 100..600, 3 alto 150..1400, 4 soprano 200..3000;
    // any other value wide 40..3000. Default 0.
    int range;
    // 0 subtle, 1 medium, any other value extreme (the correction reached at once). Default 2.
    int speed;
    // Note-hold width: 1 is 0.75 semitone, 2 is 1.2, any other value 0.55. Default 1.
    int hysteresis;
    // Reference pitch of A, Hz, clamped to 410..470 and written back. Default 440.
    float frequencyOfA;
    // Hz, clamped to 8000..384000 and written back; a change restarts from silent rings. Default 48000.
    unsigned int samplerate;

    AutomaticVocalPitchCorrection();
    ~AutomaticVocalPitchCorrection();
    AutomaticVocalPitchCorrection(const AutomaticVocalPitchCorrection&) = delete;
    AutomaticVocalPitchCorrection& operator=(const AutomaticVocalPitchCorrection&) = delete;

    // Defaults for scale, range, speed and hysteresis, all custom notes off, and a restart from
    // silence at the next process call. Not while `process` runs.
    void reset();

    // Interleaved stereo when `stereo`, else mono; input == output allowed. Audio thread only.
    void process(const float* input, float* output, bool stereo, unsigned int numberOfFrames);

    // Custom scale flag of pitch class note mod 12 (0 = C). Any thread.
    void setCustomScaleNote(uint8_t note, bool on);
    bool getCustomScaleNote(uint8_t note) const;

    // The allowed note nearest a smoothed note (semitones, 69 = A): for scale 0 the rounded note;
    // otherwise the nearest note whose pitch class the scale allows (`custom`, 12 flags, for
    // scale 13), a tie going down, and the rounded note when the scale allows none. Scales
    // outside 0..13 act as 0. Any thread.
    static int allowedNote(float smoothedNote, int scale, const bool* custom);

    // The applied correction in semitones and the detector's voiced flag, for tests and meters.
    // Between calls.
    float appliedCorrection() const;
    bool voiced() const;

private:
    struct tunerInternals;
    tunerInternals* internals;
};

// Two copies of the C-major pattern over pitch classes C .. B: scale k allows pitch class n when
// MajorScale[13 - k + n] is 1.
extern const uint8_t MajorScale[24];

}  // namespace Orvane
