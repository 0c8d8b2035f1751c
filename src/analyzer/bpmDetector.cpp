/*
 * Measures tempo in two ways. One takes the autocorrelation of a rhythm curve and picks the beat
 * lag whose multiples also correlate well. The other collects the distances between onsets in a
 * histogram and lets each frequent distance vote for the tempos it could be a whole number of
 * beats of. The refinements run this histogram over several tempo ranges, with and without merging
 * neighbouring bins, and score the answers by how round they are and how well they agree.
 */
#include "analyzer/bpmDetector.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

namespace {

// A group lasts 40 ms, so the bins reach distances of just under 320 s.
constexpr int kBins = 8000;           // histogram bins: intervals of k groups of 6 points
constexpr int kMaxCandidates = 8000;
constexpr float kGroupSeconds = 0.04f;  // 6 points

// low and high bound the tempos that count as the same candidate. score is built from short
// distances, count from long ones that confirm it.
struct Candidate {
    float low, tempo, high;
    int score, count;
};

inline bool isPowerOfTwo(int l) { return l > 0 && (l & (l - 1)) == 0; }
inline double rnd(double x) { return std::round(x); }

}  // namespace

float bpmDetectorProcess(bool mergeAdjacent, const float* curve, const uint8_t* bytes, unsigned int count,
                         float minimumBpm, float maximumBpm, int* integerPart, int* thousandths) {
    if (integerPart) *integerPart = 0;
    if (thousandths) *thousandths = 0;
    AlignedBuffer<Candidate> candidates;
    AlignedBuffer<int32_t> bins, ring;
    if (!candidates.allocate(kMaxCandidates) || !bins.allocate(kBins) || !ring.allocate(kBins)) return 0.0f;
    if (!curve && !bytes) return 0.0f;

    // Onsets: a group whose level beats a decaying threshold; every earlier onset less than
    // 8000 groups back adds one to the bin of the distance.
    int ringStart = 0, ringSize = 0;
    int32_t threshold = 4096;
    // The signed 64-bit bound is negative for fewer than 6 points, so such input yields no groups.
    for (int64_t group = 0; 6 * group < int64_t(count) - 6; ++group) {
        float sum = 0.0f;
        if (curve) {
            for (int j = 0; j < 6; ++j) sum += curve[6 * group + j];
        } else {
            for (int j = 0; j < 6; ++j) sum += float(bytes[24 * group + 4 * j]);
        }
        // A float group must sum to more than about 0.376 to beat the starting threshold of 4096.
        const float scaled = sum * 10880.0f;  // saturated: a non-finite curve stays defined
        const int32_t level = scaled < 2147483520.0f ? (scaled > -2147483520.0f ? int32_t(scaled) : INT32_MIN)
                                                     : (std::isnan(scaled) ? 0 : INT32_MAX);
        if (level > threshold) {
            // Onsets are stored oldest first. Dropping those 8000 or more groups back keeps the
            // bin index below in range.
            while (ringSize > 0 && group - ring[ringStart] >= kBins) {
                ringStart = (ringStart + 1) % kBins;
                --ringSize;
            }
            for (int i = 0; i < ringSize; ++i) ++bins[size_t(group - ring[(ringStart + i) % kBins])];
            if (ringSize == kBins) {  // cannot happen (one onset per group), kept for safety
                ringStart = (ringStart + 1) % kBins;
                --ringSize;
            }
            ring[(ringStart + ringSize) % kBins] = int32_t(group);
            ++ringSize;
            threshold = level;
        } else {
            // A loud onset masks weaker ones for a while: 4096 falls to 4000 after one group and
            // to about half after 30 groups, 1.2 s. The product is formed in 64 bits because a
            // saturated threshold would overflow 32.
            threshold = int32_t(int64_t(threshold) * 250 / 256);
        }
    }

    int64_t maxBin = 1, sumBins = 0;
    for (int k = 2; k < kBins; ++k) {
        maxBin = std::max<int64_t>(maxBin, bins[k]);
        sumBins += bins[k];
    }
    // Bins 2 to 7999 are 7998 values; distances of one group are left out of the statistics.
    const int64_t mean = sumBins / 7998;
    const int64_t half = maxBin / 2;
    // g is the count a bin must exceed to vote, e the count from which neighbours are compared,
    // and h marks a strong bin. With a maximum of 80 and a mean of 10, g is 40, merging is
    // possible with e = 10, and h is (120 + 400) / 8 = 65. With 30 and 20, half is below the mean,
    // so g and e are 25 and h is 28.
    const int64_t g = half >= mean ? half : (maxBin + mean) / 2;
    const bool merge = mergeAdjacent && half >= mean && 5 * half > 6 * mean;
    const int64_t e = merge ? mean : g;
    const int64_t h = (3 * g + 5 * maxBin) / 8;

    int numberOfCandidates = 0;
    bool skip = true;
    // Stops at 7998 because bin k + 1 is read. skip passes over a bin already dealt with together
    // with its predecessor; it starts true, so bin 2 is passed over as well.
    for (int k = 2; k <= 7998; ++k) {
        if (skip) {
            skip = false;
            continue;
        }
        int64_t u = bins[k];
        if (u <= e) continue;
        const int64_t v = bins[k + 1];
        if (v > e) {
            if (merge) {
                // A distance that falls between two bins is split over both. The larger bin takes
                // the surplus and the other drops to the mean: 30 and 20 with a mean of 10 become
                // 40 and 10. If the right bin is the larger, the next round continues from it.
                const int64_t w = u + v - mean;
                if (v >= u) {
                    bins[k + 1] = int32_t(w);
                    bins[k] = int32_t(mean);
                    continue;
                }
                bins[k] = int32_t(w);
                bins[k + 1] = int32_t(mean);
                u = w;
                skip = true;
            } else {
                // Without merging, the larger of two neighbours votes and the smaller is passed
                // over; on a tie the right one stays in play.
                if (v >= u) continue;
                skip = true;
            }
        }
        if (u <= g) continue;
        const float tempo0 = 60.0f / (float(k) * kGroupSeconds);
        if (tempo0 >= maximumBpm) continue;
        // The band is 0.8 of a bin to either side. For k = 12 the tempo is 125 bpm and the band
        // runs from 117.2 to 133.9.
        const float lowBound = 60.0f / ((float(k) + 0.8f) * kGroupSeconds);
        const float highBound = 60.0f / ((float(k) - 0.8f) * kGroupSeconds);
        const bool strong = bins[k] > h;
        // The distance may span l beats. k = 48 is 1.92 s, or 31.25 bpm as one beat, and 125 bpm
        // as four. Its band at l = 4 is just 122.95 to 127.12, so longer distances fix the tempo
        // more closely.
        for (int l = 1; l < 1600; ++l) {
            const float d = tempo0 * float(l);
            if (d >= maximumBpm) break;
            if (d < minimumBpm) continue;
            Candidate* found = nullptr;
            for (int c = 0; c < numberOfCandidates; ++c) {
                if (candidates[c].low < d && d < candidates[c].high) {
                    found = &candidates[c];
                    break;
                }
            }
            // Distances under 230 groups (9.2 s) may open candidates, but just for 1 to 4 beats or
            // a power of two; other multiples can merely support an existing one.
            if (k < 230) {
                if (!found && (l < 5 || isPowerOfTwo(l)) && numberOfCandidates < kMaxCandidates) {
                    found = &candidates[numberOfCandidates++];
                    found->score = 0;
                    found->count = 0;
                }
                if (!found) continue;
                // The newest distance replaces tempo and band. Since k rises, the candidate
                // narrows as longer distances join it.
                found->low = lowBound * float(l);
                found->tempo = d;
                found->high = highBound * float(l);
                // Power-of-two beat counts weigh most. A strong bin read as a single beat adds 15
                // + 8 + 4 = 27, a weak one read as three beats adds 1.
                if (isPowerOfTwo(l)) found->score += strong ? 15 : 5;
                else found->score += 1;
                if (l == 1) found->score += 8;
                if (strong) found->score += 4;
            } else if (found) {
                // Long distances sharpen the tempo and raise count but leave the score alone.
                found->low = lowBound * float(l);
                found->tempo = d;
                found->high = highBound * float(l);
                found->count += 1;
            } else if (strong && l % 8 == 0 && numberOfCandidates < kMaxCandidates) {
                Candidate& c = candidates[numberOfCandidates++];
                c.low = lowBound * float(l);
                c.tempo = d;
                c.high = highBound * float(l);
                // The negative score ranks a candidate seen solely in long distances below those
                // from short ones, whose scores are positive.
                c.score = -l;
                c.count = 0;
            }
        }
    }

    const Candidate* best = nullptr;
    const Candidate* runnerUp = nullptr;
    for (int c = 0; c < numberOfCandidates; ++c) {
        const Candidate* x = &candidates[c];
        // On equal scores the later candidate wins, and the displaced one becomes the runner-up.
        if (!best || x->score >= best->score) {
            if (best != nullptr) runnerUp = best;
            best = x;
        } else if (runnerUp && x->score > runnerUp->score) {
            runnerUp = x;
        }
    }
    if (!best) return 0.0f;
    float tempo = best->tempo;
    // Long-distance support can overrule the score, but it takes a wide margin: against a best
    // count of 2 the runner-up needs at least 19.
    if (runnerUp && runnerUp->count != 0 && runnerUp->count > 6 * best->count + 6) tempo = runnerUp->tempo;
    if (tempo != 0.0f) {
        const double whole = rnd(tempo);
        if (integerPart) *integerPart = int(whole);
        // This is the distance to the nearest whole tempo, so 127.96 and 128.04 both give 40.
        if (thousandths) *thousandths = int(std::fabs(rnd((double(tempo) - whole) * 1000.0)));
    }
    return tempo;
}

namespace bpmDetector {

namespace {

struct Result {
    float tempo;
    int thousandths;
    int score;
};

// Rates how round a tempo is: whole numbers first, then halves, then tenths. A negative input
// marks a result ruled out by the caller.
int thousandthsScore(int q) {
    if (q < 0) return -1000;
    if (q == 0) return 60;
    if (q < 30) return 55;
    if (q == 500) return 50;
    if (q > 470 && q < 530) return 45;
    if (q % 100 == 0) return 40;
    return 0;
}

// The thousandths as the tie-break sees them: 471..529 count as 0.
int tieThousandths(int q) { return (q > 470 && q < 530) ? 0 : q; }

// Takes the highest score, then the smaller thousandths, then the earlier entry. n must be at
// least 1.
int pick(const Result* r, int n) {
    int chosen = 0;
    for (int i = 1; i < n; ++i) {
        if (r[i].score > r[chosen].score ||
            (r[i].score == r[chosen].score && tieThousandths(r[i].thousandths) < tieThousandths(r[chosen].thousandths)))
            chosen = i;
    }
    return chosen;
}

}  // namespace

float process2(const float* curve, unsigned int count, float estimate, float minimumBpm, float maximumBpm,
               float spread) {
    if (count < 10) return 0.0f;
    Result r[4] = {};
    int whole = 0;
    auto run = [&](int i, bool merge, float lo, float hi) {
        r[i].tempo = bpmDetectorProcess(merge, curve, nullptr, count, lo, hi, &whole, &r[i].thousandths);
    };
    // In these two ranges a tempo and its double are both plausible, so both octaves are searched
    // and compared.
    const bool ambiguous = (estimate >= 75.0f && estimate < 100.0f) || (estimate >= 150.0f && estimate < 200.0f);
    if (ambiguous) {
        // Brings the estimate to the upper octave: 87 becomes 174, and a spread of 4 then searches
        // 170 to 178, clipped to 150 to 200.
        const float e2 = estimate < 100.0f ? 2.0f * estimate : estimate;
        const float lo = std::max(150.0f, e2 - spread), hi = std::min(200.0f, e2 + spread);
        run(0, true, 75.0f, 150.0f);
        run(1, false, 75.0f, 150.0f);
        run(2, true, lo, hi);
        run(3, false, lo, hi);
        // The lower search runs up to 150, but a tempo of 100 or more has no double below 200, so
        // it is ruled out here.
        if (r[0].tempo >= 100.0f) r[0].thousandths = -1;
        if (r[1].tempo >= 100.0f) r[1].thousandths = -1;
    } else {
        if (estimate < 75.0f) {
            run(0, true, minimumBpm, 75.0f);
            run(1, false, minimumBpm, 75.0f);
        } else {
            float lo = estimate - spread, hi = estimate + spread;
            // Windows that cross an edge of 100 to 150 are replaced by a 4 bpm window at that
            // edge: 102 with a spread of 4 searches 100 to 104.
            if (lo < 100.0f) lo = 100.0f, hi = 104.0f;
            else if (hi > 150.0f) lo = 146.0f, hi = 150.0f;
            run(0, true, lo, hi);
            run(1, false, lo, hi);
        }
        // Duplicates fill the four places pick reads; with a tie the earlier entry stays chosen.
        r[2] = r[0];
        r[3] = r[1];
    }
    for (Result& x : r) x.score = x.tempo <= 10.0f ? -1000 : thousandthsScore(x.thousandths);
    if (ambiguous) {
        // Agreement between the merged and unmerged runs, and between the octaves, outweighs small
        // differences in roundness. Results of 87, 87, 174 and 174 each reach 60 + 25 + 20 + 20 =
        // 125, and pick keeps the first.
        if (std::fabs(r[0].tempo - r[1].tempo) < 1.0f) r[0].score += 25, r[1].score += 25;
        if (std::fabs(r[2].tempo - r[3].tempo) < 1.0f) r[2].score += 25, r[3].score += 25;
        for (int i = 0; i < 2; ++i)
            for (int j = 2; j < 4; ++j)
                if (std::fabs(r[i].tempo - r[j].tempo / 2.0f) < 0.1f) r[i].score += 20, r[j].score += 20;
    }
    float tempo = r[pick(r, 4)].tempo;
    // Must come before the doubling loop, which would never end on a tempo of 0. Halving runs
    // first and doubling last, so the minimum wins if the range is narrower than an octave.
    if (tempo < 1.0f) return 0.0f;
    while (tempo > maximumBpm) tempo *= 0.5f;
    while (tempo < minimumBpm) tempo *= 2.0f;
    if (!(estimate >= 75.0f && estimate < 100.0f)) {
        const float whole = float(rnd(tempo));
        // Wider than rounding to hundredths: 127.992 becomes 128 here, not 127.99.
        if (std::fabs(tempo - whole) < 0.01f) return whole;
    }
    return float(rnd(double(tempo) * 100.0)) * 0.01f;
}

float processI(const uint8_t* curve, unsigned int count, float a, float b) {
    if (count < 10) return 0.0f;
    if (a != 0.0f && b != 0.0f) {
        int whole = 0, q = 0;
        const float t = bpmDetectorProcess(true, nullptr, curve, count, a, b, &whole, &q);
        // A whole-number tempo from the merged bins is accepted at once. q is also 0 when nothing
        // was found, so that case returns 0 without the second run.
        if (q == 0) return t;
        return bpmDetectorProcess(false, nullptr, curve, count, a, b, &whole, &q);
    }
    // Without both limits, two fixed ranges are searched, each with merged and unmerged bins, and
    // the four answers are scored against each other.
    Result r[4] = {};
    int whole[4] = {};
    r[0].tempo = bpmDetectorProcess(true, nullptr, curve, count, 80.0f, 150.0f, &whole[0], &r[0].thousandths);
    r[1].tempo = bpmDetectorProcess(false, nullptr, curve, count, 80.0f, 150.0f, &whole[1], &r[1].thousandths);
    r[2].tempo = bpmDetectorProcess(true, nullptr, curve, count, 150.0f, 200.0f, &whole[2], &r[2].thousandths);
    r[3].tempo = bpmDetectorProcess(false, nullptr, curve, count, 150.0f, 200.0f, &whole[3], &r[3].thousandths);
    for (Result& x : r) {
        if (x.tempo < 60.0f) x.score = -1000;
        else if (x.thousandths == 0) x.score = 60;
        else if (x.thousandths < 30) x.score = 55;
        else if (x.thousandths == 500) x.score = 50;
        else if (x.thousandths > 470 && x.thousandths < 530) x.score = 45;
        else if (x.thousandths % 100 == 0) x.score = 40;
        else x.score = 0;
    }
    auto nearHalf = [](int q) { return q > 470 && q < 530; };
    // Whole parts can differ by one for nearly the same tempo: 127.49 rounds to 127 and 127.51 to
    // 128, both with thousandths of 490.
    if (whole[0] == whole[1] ||
        (std::abs(whole[0] - whole[1]) <= 1 && nearHalf(r[0].thousandths) && nearHalf(r[1].thousandths))) {
        r[0].score += 20, r[1].score += 20;
        if (whole[2] == whole[3]) r[2].score += 10, r[3].score += 10;
    } else if (whole[2] == whole[3]) {
        r[2].score += 10, r[3].score += 10;
    } else {
        for (int i = 0; i < 2; ++i)
            for (int j = 2; j < 4; ++j)
                if (std::fabs(r[i].tempo - r[j].tempo) < 5.0f) r[i].score += 3, r[j].score += 3;
    }
    const int chosen = pick(r, 4);
    float t = r[chosen].tempo;
    // A score of exactly 10 means an upper-range tempo that is not round and has just its pair's
    // agreement. If a lower result is about half of it, such as 96 against 192, the lower one is
    // used.
    if (r[chosen].score == 10 && whole[2] > 190) {
        if (std::abs(whole[2] - 2 * whole[0]) < 3) t = r[0].tempo;
        else if (std::abs(whole[2] - 2 * whole[1]) < 3) t = r[1].tempo;
    }
    return float(rnd(double(t) * 100.0)) * 0.01f;
}

float estimate(const float* rhythm, const float* second, float fps, unsigned int count, float minimumBpm,
               float maximumBpm) {
    // Lags cover 16 beats at the slowest tempo: 2400 points for 60 bpm at 150 points a second.
    // Halving fits them to a short curve, and a count of 0 ends at n = 0, which is refused below.
    int64_t n = int64_t(rnd(60.0 / (0.0625 * minimumBpm) * fps));
    while (n > int64_t(count)) n /= 2;
    // f is the longest beat lag and g the shortest, so the slowest tempo belongs to f.
    const int64_t f = int64_t(rnd(60.0 / minimumBpm * fps));
    const int64_t g = int64_t(rnd(60.0 / maximumBpm * fps));
    if (n < f || f < g || n <= 0) return 0.0f;

    AlignedBuffer<float> a;
    if (!a.allocate(size_t(n))) std::abort();
    auto autocorrelate = [&](const float* x) {
        float largest = 0.0f;
        for (int64_t i = 0; i < n; ++i) {
            // Dividing by the overlap keeps long lags comparable with short ones. n never exceeds
            // count, so the divisor is at least 1.
            a[size_t(i)] = DotProduct(x, x + i, unsigned(count - i)) / float(count - i);
            largest = std::max(largest, a[size_t(i)]);
        }
        if (!(largest > 0.0f)) return false;
        for (int64_t i = 0; i < n; ++i) a[size_t(i)] /= largest;
        return true;
    };
    if (!autocorrelate(rhythm) && !(second && autocorrelate(second))) {
        // Nothing correlates: every lag scores the same, which the weighting then decides.
    }

    const int64_t lags = f - g + 1;
    AlignedBuffer<float> means;
    AlignedBuffer<uint8_t> valid;
    if (!means.allocate(size_t(lags)) || !valid.allocate(size_t(lags))) std::abort();
    for (int64_t L = g; L <= f; ++L) {
        if (L >= n) continue;
        double sum = a[size_t(L)];
        int terms = 1;
        // A true beat lag also correlates at 4, 8, 16 and more beats. For L = 72 and n = 2400 the
        // multiples 4 to 32 fit, giving five terms with the lag itself. The window widens with v,
        // from 287..289 at 4 beats to 574..579 at 8, because the rounding error of L is multiplied
        // too.
        for (int64_t v = 4; v * L + v / 2 <= n; v *= 2) {
            float largest = -FLT_MAX;
            for (int64_t i = v * L - v / 4; i < v * L + v / 2; ++i)
                if (i >= 0 && i < n) largest = std::max(largest, a[size_t(i)]);
            sum += largest;
            ++terms;
        }
        // The mean, not the sum, since short lags have room for more multiples.
        means[size_t(L - g)] = float(sum / terms);
        valid[size_t(L - g)] = 1;
    }
    float lowest = FLT_MAX, highest = FLT_MIN;
    for (int64_t i = 0; i < lags; ++i) {
        if (!valid[size_t(i)]) continue;
        lowest = std::min(lowest, means[size_t(i)]);
        highest = std::max(highest, means[size_t(i)]);
    }
    for (int64_t i = 0; i < lags; ++i) {
        if (!valid[size_t(i)]) continue;
        // With equal means there is no range to divide by, so they stay as they are.
        if (lowest < highest) means[size_t(i)] = (means[size_t(i)] - lowest) / (highest - lowest);
        const double T = double(fps) * 60.0 / double(g + i);
        const double c = T < 130.0 ? 0.01 : 0.0125;
        // The weight is 1 at 130 bpm and reaches 0 at 30 and 210 bpm. In between, 100 bpm keeps
        // about 0.94 and 180 bpm about 0.68.
        const double w = std::pow(std::fabs(130.0 - T) * c, 2.4);
        means[size_t(i)] *= float(std::max(0.0, 1.0 - w));
    }
    // Local maxima, the best score winning, the slowest tempo among equal scores.
    int64_t bestOffset = -1;
    // A peak needs a valid neighbour on both sides, so the two end lags cannot win and a curve
    // without an inner peak gives 0.
    for (int64_t i = 1; i + 1 < lags; ++i) {
        if (!valid[size_t(i)] || !valid[size_t(i - 1)] || !valid[size_t(i + 1)]) continue;
        if (means[size_t(i)] > means[size_t(i - 1)] && means[size_t(i)] > means[size_t(i + 1)]) {
            if (bestOffset < 0 || means[size_t(i)] >= means[size_t(bestOffset)]) bestOffset = i;
        }
    }
    if (bestOffset < 0) return 0.0f;
    // Converts the lag back to a tempo: 72 points at 150 a second are 125 bpm.
    return fps * 60.0f / float(g + bestOffset);
}

}  // namespace bpmDetector

}  // namespace Orvane
