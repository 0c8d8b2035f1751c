/*
 * Keeps the expected properties of the effect types as constant tables and turns a selection of
 * them into one text that can be compared as a whole. The two tables are joined by their type
 * string, so a caller needs the rows and the header that carry the same one. canonicalSchema
 * writes several "name|field|value" lines per row, adds four lines that start with "#", sorts them
 * and joins them. The tables are constant, so tests can share them and run in whatever order they
 * like.
 */
#pragma once
// The property records every effect node type must carry, row by row, in registration order, and
// the canonical form of a type's schema that schema_canon.py prints.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace nodetest {

// Rows are filled by position, and four of the fields are plain text pointers, so two swapped
// strings still compile. Keep the field order and the table in step when adding a field.
struct SchemaRow {
    const char* type;
    const char* name;
    // Written into the schema text as it stands, and also decides how the default is printed:
    // "boolean" gives true or false, other words give a float pattern.
    const char* word;  // "boolean", "int", "float"
    // An absent bound produces no line at all, which differs from a bound of 0. Echo's decay has
    // min 0 and prints "min|00000000".
    std::optional<double> min, max;
    // One double serves the three kinds of property. It is narrowed to float when printed, so an
    // int default such as 8 also appears as the bits of 8.0f.
    double def;        // boolean: 0 or 1
    const char* description;
};
// GoogleTest finds this by the argument's namespace and uses it in test listings and failure
// messages, for example "Echo.beats". Without it the row would be shown as raw bytes.
inline void PrintTo(const SchemaRow& r, std::ostream* os) { *os << r.type << '.' << r.name; }

// Carries the per-type text that would otherwise repeat in the rows. The type string must match
// SchemaRow's letter for letter, while the display name may differ, as in "GuitarDistortion" and
// "Guitar Distortion".
struct TypeHeader {
    const char* type;
    const char* displayName;
    const char* description;
};

// Being inline, the array is one object however many test sources include this header. Its types
// stand in the same order as their groups of rows in kSchemaRows.
inline constexpr TypeHeader kTypeHeaders[] = {
    {"Bitcrusher", "Bitcrusher", "Reduces the bit depth and applies a low-pass filter for a lo-fi effect."},
    {"Compressor", "Compressor", "Dynamic range compression of audio signals."},
    {"Echo", "Echo", "Applies echo effect on the incoming audio."},
    {"Flanger", "Flanger", "Applies flanger effect on the incoming audio."},
    {"Gate", "Gate", "Applies a beat-synced gate effect on the incoming audio."},
    {"GuitarDistortion", "Guitar Distortion", "Applies guitar distortion effect on the incoming audio."},
    {"Filter", "Filter", "Audio filter node for applying various filter types to audio signals."},
    {"PitchShift", "Pitch Shift", "Applies pitch shifting effect on the incoming audio."},
    {"Reverb", "Reverb", "Applies reverb effect on the incoming audio."},
    {"Roll", "Roll", "Applies a roll effect on the incoming audio."},
    {"ThreeBandEQ", "Three Band EQ", "Three band equalizer node for adjusting low, mid, and high frequency gains."},
    {"Whoosh", "Whoosh", "Whoosh effect node adding white noise sweeps to audio signals."},
};

// Marks a missing bound and keeps the rows short. It is visible to whatever includes this header
// and uses the namespace, so a local N there hides it.
inline constexpr auto N = std::nullopt;

// The order inside a type's group carries meaning for checks of registration order, but not for
// canonicalSchema, which sorts its lines. A new property therefore belongs at the place where its
// type registers it, not at the end by habit.
inline const SchemaRow kSchemaRows[] = {
    {"Bitcrusher", "enabled", "boolean", N, N, 0, "Enables the bitcrusher effect."},
    {"Bitcrusher", "frequency", "float", 20, 20000, 1000, "Low-pass filter frequency Hz."},
    {"Bitcrusher", "bits", "int", 1, 24, 8, "Bit depth. Lower values create a more lo-fi sound."},

    {"Compressor", "enabled", "boolean", N, N, 0, "Enables the compressor effect."},
    {"Compressor", "attack", "float", 0.0001, 1, 0.003, "The attack time in seconds."},
    {"Compressor", "high-pass-cutoff-frequency", "float", 1, 10000, 1, "The high pass filter cutoff frequency in Hz."},
    {"Compressor", "input-gain", "float", -24, 24, 0, "The input gain in decibels."},
    {"Compressor", "output-gain", "float", -24, 24, 0, "The output gain in decibels."},
    {"Compressor", "ratio", "float", 1, 10, 3, "The compression ratio."},
    {"Compressor", "release", "float", 0.1, 4, 0.3, "The release time in seconds."},
    {"Compressor", "threshold", "float", -40, 0, 0, "The threshold in decibels."},
    {"Compressor", "wet", "float", 0, 1, 1,
     "The wet signal level. 0 means no wet signal, 1 means maximum wet signal."},

    {"Echo", "enabled", "boolean", N, N, 0, "Enables the echo effect."},
    {"Echo", "beats", "float", 0.03125, 2, 0.5, "Delay between echo sounds in beats. 0.03125 to 2."},
    {"Echo", "bpm", "float", 40, 250, 128, "Beats per minute, base tempo of the echo. 40 to 250."},
    {"Echo", "decay", "float", 0, 0.99, 0.5, "Decay factor of the echo sounds. 0 to 0.99."},
    {"Echo", "dry", "float", 0, 1, 1, "Dry signal mix. 0 to 1."},
    {"Echo", "wet", "float", 0, 1, 0.5, "Wet signal mix. 0 to 1."},

    {"Flanger", "enabled", "boolean", N, N, 0, "Enables the flanger effect."},
    {"Flanger", "stereo", "boolean", N, N, 0, "Enables stereo flanger effect."},
    {"Flanger", "wet", "float", 0, 1, 0.7, "Wet signal level. 0 means no wet signal, 1 means maximum wet signal."},
    {"Flanger", "depth", "float", 0, 1, 0.16,
     "Depth of the flanger effect. 0 means no flanger effect, 1 means maximum flanger effect."},
    {"Flanger", "lfo-beats", "float", 0.25, 128, 16,
     "Length in beats between the \"lowest\" and \"highest\" jet sound. Depends on bpm."},
    {"Flanger", "bpm", "float", 40, 250, 128, "BPM of the current audio."},
    {"Flanger", "clipper-threshold", "float", -80, 0, -3, "ThresholdDb parameter of the built-in Clipper."},
    {"Flanger", "clipper-maximum", "float", -80, 12, 6, "MaximumDb parameter of the built-in Clipper."},

    {"Gate", "enabled", "boolean", N, N, 0, "Enables the gate effect."},
    {"Gate", "beats", "float", 0.015625, 4, 1, "Beat interval between gate effects. 1/64 to 4."},
    {"Gate", "bpm", "float", 40, 250, 128, "Beats per minute, base tempo of the gate. 40 to 250."},
    {"Gate", "wet", "float", 0, 1, 0.5, "Wet signal mix. 0 to 1."},

    {"GuitarDistortion", "enabled", "boolean", N, N, 0, "Enables the guitar distortion effect."},
    {"GuitarDistortion", "distortion-sound-1", "boolean", N, N, 0,
     "Enables the first distortion sound, that is similar to Boss DS-1."},
    {"GuitarDistortion", "distortion-sound-2", "boolean", N, N, 0,
     "Enables the second distortion sound, that is similar to Boss DS-2."},
    {"GuitarDistortion", "marshall-cabinet-simulation", "boolean", N, N, 0, "Enables Marshall cabinet simulation."},
    {"GuitarDistortion", "ada-cabinet-simulation", "boolean", N, N, 0, "Enables ADA cabinet simulation."},
    {"GuitarDistortion", "vtwin-cabinet-simulation", "boolean", N, N, 0, "Enables V-Twin cabinet simulation."},
    {"GuitarDistortion", "gain", "float", -96, 24, 0, "Gain in decibels."},
    {"GuitarDistortion", "drive", "float", 0, 1, 0.5, "Drive amount."},
    {"GuitarDistortion", "bass-frequency", "float", 1, 250, 100, "Bass frequency in Hz."},
    {"GuitarDistortion", "treble-frequency", "float", 6000, 23900, 12000, "Treble frequency in Hz."},
    {"GuitarDistortion", "eq-80hz", "float", -96, 24, 0, "Equalizer 80Hz in decibels."},
    {"GuitarDistortion", "eq-240hz", "float", -96, 24, 0, "Equalizer 240Hz in decibels."},
    {"GuitarDistortion", "eq-750hz", "float", -96, 24, 0, "Equalizer 750Hz in decibels."},
    {"GuitarDistortion", "eq-2200hz", "float", -96, 24, 0, "Equalizer 2200Hz in decibels."},
    {"GuitarDistortion", "eq-6600hz", "float", -96, 24, 0, "Equalizer 6600Hz in decibels."},

    {"Filter", "enabled", "boolean", N, N, 0, "Enables the filter effect."},
    {"Filter", "type", "int", N, N, 0,
     "Filter type. See FilterType enum: 0=Resonant_Lowpass, 1=Resonant_Highpass, 2=Bandlimited_Bandpass, "
     "3=Bandlimited_Notch, 4=LowShelf, 5=HighShelf, 6=Parametric."},
    {"Filter", "frequency", "float", N, N, 1000, "Filter frequency in Hz."},
    {"Filter", "octave", "float", N, N, 1, "Octave width for bandlimited and parametric filters."},
    {"Filter", "resonance", "float", N, N, 0, "Resonance value for resonant filters."},
    {"Filter", "slope", "float", N, N, 1, "Slope value for shelving filters."},
    {"Filter", "decibel", "float", N, N, 0, "Decibel gain for shelving and parametric filters."},

    // Registration order; the schema lists the two the other way round.
    {"PitchShift", "enabled", "boolean", N, N, 0, "Enables the pitch shift effect."},
    {"PitchShift", "pitchShiftCents", "int", -2400, 2400, 0, "Pitch shift in cents. 100 cents equals one semitone."},

    {"Reverb", "enabled", "boolean", N, N, 0, "Enables the reverb effect."},
    {"Reverb", "dry", "float", 0, 1, 0, "Dry signal level. 0 means no dry signal, 1 means maximum dry signal."},
    {"Reverb", "wet", "float", 0, 1, 0.587, "Wet signal level. 0 means no wet signal, 1 means maximum wet signal."},
    {"Reverb", "mix", "float", 0, 1, 0.4, "Mix signal level. 0 means no mix signal, 1 means maximum mix signal."},
    {"Reverb", "width", "float", 0, 1, 1, "Stereo width of the reverberation. 0 to 1."},
    {"Reverb", "damp", "float", 0, 1, 0.5, "Absorption of high frequencies in the reverb. 0 to 1."},
    {"Reverb", "roomSize", "float", 0, 1, 0.8, "Room size controlling decay time. 0 to 1."},
    {"Reverb", "predelayMs", "float", 0, 500, 0, "Pre-delay in milliseconds. 0 to 500."},
    {"Reverb", "lowCutHz", "float", 0, N, 0, "Low cut frequency in Hz (-12 dB point). 0 means no low cut."},

    {"Roll", "enabled", "boolean", N, N, 0, "Enables the roll effect."},
    {"Roll", "beats", "float", 0.015625, 4, 1, "Loop length in beats. 0.015625 to 4."},
    {"Roll", "bpm", "float", 40, 250, 40, "Beats per minute, base tempo of the roll. 40 to 250."},
    {"Roll", "wet", "float", 0, 1, 1, "Wet signal mix. 0 to 1."},

    // The equaliser's gains are linear factors; the schema's decibel words, range and default
    // are kept as the type gives them.
    {"ThreeBandEQ", "enabled", "boolean", N, N, 1, "Enables the three band EQ effect."},
    {"ThreeBandEQ", "low", "float", -8, 8, 0, "The low gain decibels."},
    {"ThreeBandEQ", "mid", "float", -8, 8, 0, "The mid gain decibels."},
    {"ThreeBandEQ", "high", "float", -8, 8, 0, "The high gain decibels."},

    {"Whoosh", "enabled", "boolean", N, N, 0, "Enables the whoosh effect."},
    {"Whoosh", "frequency", "float", 0, 500, 250, "Low-pass filter frequency Hz."},
    {"Whoosh", "wet", "float", 0, 0.4, 0.2, "White noise signal volume."},
};

// The lines schema_canon.py prints for a type of these rows (in registration order) and this
// header, "Effects" its one category and no configuration, actions or events: sorted, each ending
// in a newline.
inline std::string canonicalSchema(const std::vector<const SchemaRow*>& rows, const TypeHeader& header) {
    // Prints the exact bits of the value as a float, lowest byte first, so no decimal rounding
    // enters the comparison. For example 0.5 is 0x3f000000 and gives "0000003f", and 1000 is
    // 0x447a0000 and gives "00007a44". The shifts fix the byte order whatever the host uses.
    auto floatHex = [](double v) {
        const uint32_t bits = std::bit_cast<uint32_t>(float(v));
        // Eight hex digits and the terminating zero.
        char b[9];
        // The masks matter because %02x sets a minimum width, not a maximum. The top byte needs
        // none, as the shift leaves just eight bits.
        std::snprintf(b, sizeof b, "%02x%02x%02x%02x", bits & 0xff, (bits >> 8) & 0xff, (bits >> 16) & 0xff, bits >> 24);
        return std::string(b);
    };
    // Puts the text in quotes and escapes quotes and backslashes, which the Flanger's "lfo-beats"
    // description needs. Control characters and bytes outside ASCII pass through unchanged, so a
    // description with a line break would split its line.
    auto jsonText = [](const std::string& s) {
        std::string out = "\"";
        for (char c : s) out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        return out + "\"";
    };
    std::vector<std::string> lines;
    // The row's type is not looked at here: rows of another type would be merged in silently, so
    // the caller must select them. The pointers must not be null.
    for (const SchemaRow* r : rows) {
        // The name opens each of the row's lines, which keeps them together after sorting unless
        // two rows share a name.
        const std::string p = std::string(r->name) + "|";
        lines.push_back(p + "type|" + jsonText(r->word));
        lines.push_back(p + "readOnly|false");
        lines.push_back(p + "description|" + jsonText(r->description));
        // The conversion to std::string makes this compare text; two const char pointers would
        // compare addresses.
        const bool isBool = std::string(r->word) == "boolean";
        // ThreeBandEQ's enabled has def 1 and gives "default|true", while Bitcrusher's bits has
        // def 8 and gives "default|00000041".
        lines.push_back(p + "default|" + (isBool ? (r->def != 0 ? "true" : "false") : floatHex(r->def)));
        // Tests whether a bound is present, not whether it is nonzero, so a minimum of 0 still
        // gets its line. Reverb's lowCutHz gets a min line and no max line.
        if (r->min) lines.push_back(p + "min|" + floatHex(*r->min));
        if (r->max) lines.push_back(p + "max|" + floatHex(*r->max));
    }
    // States the three counts as zero, so a type that gains an action or event no longer matches
    // this text.
    for (const char* extra : {"configuration", "actions", "events"}) lines.push_back(std::string("#") + extra + "|0");
    // Unlike the row descriptions, these texts go in without quotes or escapes. Echo gives
    // "#header|Orvane.Echo|Echo|Applies echo effect on the incoming audio.|Effects".
    lines.push_back(std::string("#header|Orvane.") + header.type + "|" + header.displayName + "|" + header.description +
                    "|Effects");
    // Sorts by byte value, independent of locale. The "#" lines come before property names that
    // start with a letter, and one property's lines run default, description, max, min, readOnly,
    // type. The order of the pushes above therefore has no effect on the result.
    std::sort(lines.begin(), lines.end());
    std::string expected;
    // Gate gives 26 lines: 4 for its boolean, 6 for each of its three bounded floats and the 4 "#"
    // lines. With no rows the 4 "#" lines remain.
    for (const std::string& l : lines) expected += l + "\n";
    return expected;
}

}  // namespace nodetest
