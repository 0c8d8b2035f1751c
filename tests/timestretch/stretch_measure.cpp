/*
 * Makes stereo test signals (tone sets, click trains) and measures what a time stretcher does to
 * them. A test builds a signal, passes it through runBlocks and gives the output to a measuring
 * function. Those for tones share fitRange and powerSpectrum: a least-squares fit of the known
 * partials is subtracted, and what remains counts as noise. Measurements read the left channel
 * alone. Positions and lengths are in frames, so sample indices are doubled, and callers must keep
 * each range inside the signal.
 */
#include "stretch_measure.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace stretchmeasure {

namespace {
constexpr double kPi = 3.14159265358979323846;

// Smallest power of two not below n: 48000 gives 65536, and 0 gives 1.
size_t nextPow2(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// |FFT|² of a Hann-windowed, zero-padded segment; bin spacing sampleRate / size.
std::vector<double> powerSpectrum(const std::vector<double>& x, size_t size) {
    float* in = fftwf_alloc_real(size);
    fftwf_complex* out = fftwf_alloc_complex(size / 2 + 1);
    std::fill(in, in + size, 0.0f);
    const size_t n = x.size();
    for (size_t i = 0; i < n; i++) in[i] = float(x[i] * (0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n))));
    // FFTW_ESTIMATE leaves the arrays alone while planning; a measuring plan would overwrite the
    // input filled above.
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(size), in, out, FFTW_ESTIMATE);
    fftwf_execute(plan);
    std::vector<double> p(size / 2 + 1);
    for (size_t k = 0; k < p.size(); k++) p[k] = double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1];
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    return p;
}

// Solves the symmetric positive definite system a·x = b in place (Cholesky).
bool solve(std::vector<double>& a, std::vector<double>& b, int n) {
    for (int j = 0; j < n; j++) {
        double s = a[j * n + j];
        for (int k = 0; k < j; k++) s -= a[j * n + k] * a[j * n + k];
        // A pivot that is not positive means the columns are dependent, for example when a
        // frequency is listed twice. Both a and b are then no longer usable.
        if (s <= 0) return false;
        a[j * n + j] = std::sqrt(s);
        for (int i = j + 1; i < n; i++) {
            double t = a[i * n + j];
            for (int k = 0; k < j; k++) t -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = t / a[j * n + j];
        }
    }
    // Forward substitution with L.
    for (int i = 0; i < n; i++) {
        double t = b[i];
        for (int k = 0; k < i; k++) t -= a[i * n + k] * b[k];
        b[i] = t / a[i * n + i];
    }
    // Back substitution with the transpose of L, hence the swapped indices.
    for (int i = n - 1; i >= 0; i--) {
        double t = b[i];
        for (int k = i + 1; k < n; k++) t -= a[k * n + i] * b[k];
        b[i] = t / a[i * n + i];
    }
    return true;
}
}  // namespace

std::vector<float> tones(const std::vector<Tone>& t, int sampleRate, int frames, int leadFrames, int tailFrames,
                         int fadeFrames) {
    const int total = leadFrames + frames + tailFrames;
    std::vector<double> left(size_t(total), 0.0);
    for (const Tone& tone : t) {
        const double w = 2.0 * kPi * tone.hz / sampleRate;
        // Phase counts from the first sounding frame, so the lead-in does not change the waveform.
        for (int i = 0; i < frames; i++) left[size_t(leadFrames + i)] += tone.amplitude * std::sin(w * i + tone.phase);
    }
    // Raised-cosine fades at both ends of the sounding part, mirrored; they keep an abrupt start
    // or stop from spreading energy over the spectrum.
    for (int i = 0; i < fadeFrames && i < frames; i++) {
        const double g = 0.5 - 0.5 * std::cos(kPi * i / fadeFrames);
        left[size_t(leadFrames + i)] *= g;
        left[size_t(leadFrames + frames - 1 - i)] *= g;
    }
    std::vector<float> out(size_t(total) * 2, 0.0f);
    for (int i = 0; i < total; i++) {
        out[2 * size_t(i)] = float(left[size_t(i)]);
        // The right channel is the left at half level and 11 frames late, so a swap or mix-up of
        // channels changes the output.
        if (i >= 11) out[2 * size_t(i) + 1] = float(0.5 * left[size_t(i - 11)]);
    }
    return out;
}

std::vector<Tone> multiSineSet() {
    std::vector<Tone> t;
    for (int k = 0; k < 12; k++) {
        // Evenly spaced in pitch: each tone is about 1.45 times the one before, from 150 to 9000
        // Hz.
        const double hz = 150.0 * std::pow(9000.0 / 150.0, k / 11.0);
        // Phases growing with the square of k keep the peaks from lining up. Twelve amplitudes of
        // 0.05 cannot add up to more than 0.6.
        t.push_back({hz, 0.05, 0.7 * k * k});
    }
    return t;
}

std::vector<Tone> groupOffsetSet(int sampleRate, int firstBin) {
    std::vector<Tone> t;
    const double binHz = sampleRate / 2048.0;
    // Spacing is 20.25 bins of a 2048-point transform, so the offset from a bin centre runs
    // through 0, 0.25, 0.5 and 0.75 and then repeats. At 48000 Hz a bin is 23.4375 Hz wide.
    for (int j = 0; j < 16; j++) t.push_back({(firstBin + 20 * j + 0.25 * j) * binHz, 0.04, 1.3 * j});
    return t;
}

// Least-squares amplitudes (cos, sin per partial) over y[from .. from + count); subtracts the
// fit from `residual` over the same range. False when the system is singular.
static bool fitRange(const std::vector<double>& y, int from, int count, const std::vector<double>& w,
                     std::vector<double>& residual, std::vector<double>* amplitude) {
    // Each partial has two unknowns, a cosine and a sine weight, which covers any amplitude and
    // phase while the problem stays linear.
    const int k = int(w.size());
    const int m = 2 * k;
    std::vector<double> a(size_t(m) * m, 0.0), b(size_t(m), 0.0), basis(static_cast<size_t>(m));
    for (int i = 0; i < count; i++) {
        for (int j = 0; j < k; j++) {
            basis[size_t(2 * j)] = std::cos(w[size_t(j)] * (from + i));
            basis[size_t(2 * j + 1)] = std::sin(w[size_t(j)] * (from + i));
        }
        for (int r = 0; r < m; r++) {
            b[size_t(r)] += basis[size_t(r)] * y[size_t(from + i)];
            // Builds the normal equations one sample at a time, so the full basis matrix is never
            // stored.
            for (int c = 0; c <= r; c++) a[size_t(r) * m + c] += basis[size_t(r)] * basis[size_t(c)];
        }
    }
    for (int r = 0; r < m; r++)
        for (int c = r + 1; c < m; c++) a[size_t(r) * m + c] = a[size_t(c) * m + r];
    if (!solve(a, b, m)) return false;
    for (int j = 0; j < k; j++) {
        // solve has replaced b with the weights; the length of each cosine and sine pair is the
        // partial's amplitude.
        if (amplitude) amplitude->push_back(std::hypot(b[size_t(2 * j)], b[size_t(2 * j + 1)]));
        for (int i = 0; i < count; i++)
            residual[size_t(from + i)] -= b[size_t(2 * j)] * std::cos(w[size_t(j)] * (from + i)) +
                                          b[size_t(2 * j + 1)] * std::sin(w[size_t(j)] * (from + i));
    }
    return true;
}

// Gives a signal-to-noise ratio per partial, in the order of hz. If a fit is singular it returns
// early with snrDb unfilled, so callers should check the sizes, as envelopeCentreHz does for the
// amplitudes.
PartialFit fitPartials(const std::vector<float>& stereo, int from, int count, const std::vector<double>& hz,
                       int sampleRate, int segment) {
    PartialFit fit;
    const int k = int(hz.size());
    std::vector<double> y(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) y[size_t(i)] = stereo[2 * size_t(from + i)];
    std::vector<double> w(static_cast<size_t>(k));
    for (int j = 0; j < k; j++) w[size_t(j)] = 2.0 * kPi * hz[size_t(j)] / sampleRate;
    std::vector<double> residual = y;
    // A segment of zero or less, or one as long as the range, means a single fit over everything.
    if (segment <= 0 || segment >= count) {
        if (!fitRange(y, 0, count, w, residual, &fit.amplitude)) return fit;
    } else {
        // Fitting each segment afresh lets amplitude and phase drift between segments without
        // counting as noise. 10000 frames in segments of 4096 are fitted as 4096, 4096 and 1808.
        // Reported amplitudes come from the first segment.
        for (int at = 0; at < count; at += segment)
            if (!fitRange(y, at, std::min(segment, count - at), w, residual, at == 0 ? &fit.amplitude : nullptr))
                return fit;
    }
    const size_t size = nextPow2(size_t(count));
    // Both spectra use the same window and size, so their scaling cancels in the ratio.
    const std::vector<double> py = powerSpectrum(y, size), pr = powerSpectrum(residual, size);
    std::vector<size_t> order(static_cast<size_t>(k));
    for (int j = 0; j < k; j++) order[size_t(j)] = size_t(j);
    // Sorts indices, not frequencies, so neighbours can be found while results keep the caller's
    // order.
    std::sort(order.begin(), order.end(), [&](size_t p, size_t q) { return hz[p] < hz[q]; });
    fit.snrDb.assign(size_t(k), 0.0);
    double sum = 0.0, minimum = 1e9;
    for (int oj = 0; oj < k; oj++) {
        const size_t j = order[size_t(oj)];
        // Each band reaches halfway to its neighbours. For 100, 200 and 400 Hz the bands are 50 to
        // 150, 150 to 300 and 300 to 600, the last one capped at half the sample rate.
        const double lo = oj > 0 ? 0.5 * (hz[order[size_t(oj - 1)]] + hz[j]) : 0.5 * hz[j];
        const double hi = oj + 1 < k ? 0.5 * (hz[order[size_t(oj + 1)]] + hz[j]) : std::min(1.5 * hz[j], sampleRate * 0.5);
        const size_t bl = size_t(lo * size / sampleRate), bh = std::min(py.size() - 1, size_t(hi * size / sampleRate));
        // The tiny starting value keeps a perfect fit from dividing by zero.
        double s = 0.0, n = 1e-30;
        for (size_t q = bl; q <= bh; q++) {
            s += py[q];
            n += pr[q];
        }
        const double db = 10.0 * std::log10(s / n);
        fit.snrDb[j] = db;
        sum += db;
        minimum = std::min(minimum, db);
    }
    fit.minSnrDb = minimum;
    fit.meanSnrDb = sum / k;
    return fit;
}

// Searches 10 percent either side of the guess, then refines between bins. The guess must be high
// enough for the search to start at bin 1 or above, because the bin below the peak is read too.
double peakHz(const std::vector<float>& stereo, int from, int count, double guessHz, int sampleRate) {
    std::vector<double> y(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) y[size_t(i)] = stereo[2 * size_t(from + i)];
    // Padding to four times the size narrows the bin spacing: 48000 frames at 48000 Hz give 262144
    // points, or 0.18 Hz.
    const size_t size = nextPow2(size_t(count)) * 4;
    const std::vector<double> p = powerSpectrum(y, size);
    const size_t lo = size_t(guessHz * 0.9 * size / sampleRate), hi = size_t(guessHz * 1.1 * size / sampleRate);
    size_t best = lo;
    for (size_t q = lo; q <= hi && q + 1 < p.size(); q++)
        if (p[q] > p[best]) best = q;
    const double l = std::log(p[best - 1] + 1e-300), c = std::log(p[best] + 1e-300), r = std::log(p[best + 1] + 1e-300);
    // Vertex of a parabola through three log powers. With neighbours 1 and 3 below the peak, delta
    // is 0.5 * 2 / -4 = -0.25, towards the stronger side.
    const double delta = 0.5 * (l - r) / (l - 2.0 * c + r);
    return (double(best) + delta) * sampleRate / double(size);
}

std::vector<Tone> formantSet() {
    std::vector<Tone> set;
    const double f0 = 150.0;
    // Harmonics 1 to 59, as the 60th would be exactly 9000 Hz.
    for (int h = 1; f0 * h < 9000.0; h++) {
        const double oct = std::log2(f0 * h / 1200.0);
        // A bell curve over octaves centred on 1200 Hz: harmonic 8 gets 0.0505 and harmonic 16, an
        // octave up, about 0.0013. The added 0.0005 keeps distant harmonics from vanishing.
        set.push_back({f0 * h, 0.05 * std::exp(-0.5 * oct * oct / (0.35 * 0.35)) + 0.0005, 0.37 * h * h});
    }
    return set;
}

// Amplitude-weighted mean of the partials' log frequencies, so equal partials at 600 and 2400 Hz
// give 1200. Returns 0 when the fit failed or found no energy.
double envelopeCentreHz(const std::vector<float>& stereo, int from, int count, const std::vector<double>& hz,
                        int sampleRate) {
    const PartialFit fit = fitPartials(stereo, from, count, hz, sampleRate);
    if (fit.amplitude.size() != hz.size()) return 0.0;
    double strongest = 0;
    for (double a : fit.amplitude) strongest = std::max(strongest, a);
    double weight = 0, centre = 0;
    // Partials under a quarter of the strongest are left out, so the many weak ones cannot pull
    // the centre away from the peak.
    for (size_t j = 0; j < hz.size(); j++)
        if (fit.amplitude[j] >= strongest * 0.25) {
            weight += fit.amplitude[j];
            centre += fit.amplitude[j] * std::log2(hz[j]);
        }
    return weight > 0 ? std::exp2(centre / weight) : 0.0;
}

std::vector<float> clickTrain(const std::vector<double>& seconds, int sampleRate, int frames) {
    std::vector<float> out(size_t(frames) * 2, 0.0f);
    // Half width of a click: 22 frames at 44100 Hz, so 45 samples with zeros at both ends. It is a
    // divisor below, so the sample rate must be at least 2000.
    const int width = int(0.0005 * sampleRate);
    for (double s : seconds) {
        const int at = int(std::lround(s * sampleRate));
        for (int i = -width; i <= width; i++) {
            const int n = at + i;
            if (n < 0 || n >= frames) continue;
            const float v = float(0.8 * 0.5 * (1.0 + std::cos(kPi * i / width)));
            // Added, not assigned, so clicks that overlap sum; parts outside the signal are cut
            // off.
            out[2 * size_t(n)] += v;
            out[2 * size_t(n) + 1] += 0.5f * v;
        }
    }
    return out;
}

ClickStats clickStats(const std::vector<float>& stereo, const std::vector<double>& expectedSeconds, double spacingSeconds,
                      int sampleRate) {
    ClickStats st;
    const int frames = int(stereo.size() / 2);
    const int half = int(spacingSeconds * 0.5 * sampleRate);
    const int twoMs = int(0.002 * sampleRate);
    double within = 0.0, pre = 0.0, timing = 0.0;
    for (double s : expectedSeconds) {
        const int expected = int(std::lround(s * sampleRate));
        // A click whose search window leaves the signal is skipped and is not counted as expected
        // either.
        if (expected - half < 0 || expected + half >= frames) continue;
        st.expected++;
        int peak = expected;
        double peakValue = 0.0, total = 1e-30;
        // Finds the largest sample within half a spacing of the expected place, so a neighbouring
        // click is not taken for this one.
        for (int n = expected - half; n < expected + half; n++) {
            const double v = stereo[2 * size_t(n)];
            total += v * v;
            if (std::fabs(v) > peakValue) {
                peakValue = std::fabs(v);
                peak = n;
            }
        }
        double near = 1e-30, before = 1e-30;
        // The second pass is centred on the peak found, so a late click is judged on its shape and
        // its delay shows up in the timing error alone.
        for (int n = std::max(0, peak - half); n < std::min(frames, peak + half); n++) {
            const double v = double(stereo[2 * size_t(n)]) * stereo[2 * size_t(n)];
            if (std::abs(n - peak) <= twoMs)
                near += v;
            else if (n < peak - twoMs)
                before += v;
        }
        const double share = near / total;
        const double errorMs = 1000.0 * std::fabs(double(peak - expected)) / sampleRate;
        // Found means at most 10 ms off and with at least 30 percent of the window's energy close
        // to the peak; smeared clicks fail the second test.
        if (errorMs <= 10.0 && share >= 0.3) st.found++;
        within += share;
        pre += 10.0 * std::log10(before / near);
        timing += errorMs;
        st.maxTimingErrorMs = std::max(st.maxTimingErrorMs, errorMs);
    }
    if (st.expected) {
        // Averages run over all expected clicks, including those not found. If none was measured,
        // the fields keep their initial values.
        st.energyWithin2msPct = 100.0 * within / st.expected;
        st.preEchoDb = pre / st.expected;
        st.meanTimingErrorMs = timing / st.expected;
    }
    return st;
}

// Finds where the level rises to and falls below a fraction of its peak, using the RMS of a
// sliding 10 ms window. Results are fractional frame positions.
void signalSpan(const std::vector<float>& stereo, double fraction, int sampleRate, double* first, double* last) {
    const int frames = int(stereo.size() / 2);
    const int window = sampleRate / 100;
    std::vector<double> env(size_t(std::max(0, frames - window)));
    double sum = 0.0;
    for (int i = 0; i < window && i < frames; i++) sum += double(stereo[2 * size_t(i)]) * stereo[2 * size_t(i)];
    double peak = 0.0;
    for (size_t i = 0; i < env.size(); i++) {
        // Rounding in the running sum can leave it slightly below zero, and the square root would
        // then be NaN.
        env[i] = std::sqrt(std::max(0.0, sum) / window);
        peak = std::max(peak, env[i]);
        const double add = stereo[2 * (i + size_t(window))], drop = stereo[2 * i];
        // Slides the window by one frame, which keeps the cost independent of its length.
        sum += add * add - drop * drop;
    }
    const double threshold = fraction * peak;
    *first = *last = -1.0;
    for (size_t i = 1; i < env.size(); i++) {
        // The first rise is kept and each later fall replaces the previous one, so last stays -1
        // if the level never drops below the threshold. Crossings are interpolated: from 0.1 to
        // 0.3 with a threshold of 0.2 is half a frame. Half a window is added because env[i]
        // describes the frames from i onwards.
        if (*first < 0 && env[i] >= threshold)
            *first = double(i - 1) + (threshold - env[i - 1]) / (env[i] - env[i - 1]) + 0.5 * window;
        if (env[i - 1] >= threshold && env[i] < threshold)
            *last = double(i - 1) + (env[i - 1] - threshold) / (env[i - 1] - env[i]) + 0.5 * window;
    }
}

std::vector<float> runBlocks(Stretcher& s, const std::vector<float>& input, int block, double* seconds) {
    std::vector<float> output;
    // Reserved before the clock starts, so growing the output up to three times the input does not
    // count in the timing.
    output.reserve(input.size() * 3);
    const int frames = int(input.size() / 2);
    const auto start = std::chrono::steady_clock::now();
    // Feeds whole blocks and leaves out the remainder: 1000 frames in blocks of 300 feed 900. The
    // block size must be positive or the loop would not end.
    for (int at = 0; at + block <= frames; at += block) s.process(input.data() + 2 * size_t(at), block, output);
    // finish is optional, and its time is part of the measurement.
    if (s.finish) s.finish(output);
    const auto end = std::chrono::steady_clock::now();
    if (seconds) *seconds = std::chrono::duration<double>(end - start).count();
    return output;
}

}  // namespace stretchmeasure
