// The mixer chunk kernels on VW-lane vectors, shared by the SSE2 and AVX2 sets. The includer opens
// a namespace, defines ORVANE_MIX_TARGET (a function attribute, possibly empty) and the vector
// vocabulary: VF (type), VW (lanes), vload/vstore (unaligned), vloadA/vstoreA (aligned to 64),
// vadd, vmul, vabs, vzero, and vmax(a, b), which answers b unless a is greater (so a NaN in a
// never replaces b). Needs OrvaneMixerScalar.h.
//
// Lane j of a vector holds frame j / kChannels, channel j % kChannels. Each input's gain lanes
// start at the gains of those frames (made by one addition of the step per frame, as the scalar
// rule does) and move by kFrames additions of the step per vector, so every lane follows the
// frame-by-frame sequence exactly. When every step leaves its gain unchanged (the usual chunk
// after a glide) the additions are skipped.

#define ORVANE_MIX_INLINE ORVANE_MIX_TARGET static inline __attribute__((always_inline))

// One vector of output: the live inputs' products summed in input order, then the absent inputs'
// zero; the input peaks are updated.
template <int kChannels, int kLive>
ORVANE_MIX_INLINE VF mixVector(const float* const* in, size_t at, const VF* g, VF* inputPeak, VF absentZero) {
    VF x = vload(in[0] + at);
    if (kChannels == 2) inputPeak[0] = vmax(vabs(x), inputPeak[0]);
    VF sum = vmul(x, g[0]);
    for (int i = 1; i < kLive; ++i) {
        x = vload(in[i] + at);
        if (kChannels == 2) inputPeak[i] = vmax(vabs(x), inputPeak[i]);
        sum = vadd(sum, vmul(x, g[i]));
    }
    if (kLive < 4) sum = vadd(sum, absentZero);
    return sum;
}

template <int kChannels, int kLive>
ORVANE_MIX_TARGET void mixChunkVec(MixChunk& c) {
    constexpr int kFrames = VW / kChannels, kGains = kChannels * kLive;
    const float* in[kLive];
    for (int i = 0; i < kLive; ++i) in[i] = c.inputs[i];
    float* const output = c.output;
    const size_t frames = c.frames;

    alignas(64) float lanes[VW];
    VF g[kLive], s[kLive], inputPeak[kLive], outputPeak = vzero(), absentZero = vzero();
    bool constant = true;
    for (int k = 0; k < kGains; ++k) constant = constant && keepsGain(c.gains[k], c.steps[k]);
    for (int i = 0; i < kLive; ++i) {
        float gain[kChannels];
        for (int ch = 0; ch < kChannels; ++ch) gain[ch] = c.gains[kChannels * i + ch];
        for (int f = 0; f < kFrames; ++f)
            for (int ch = 0; ch < kChannels; ++ch) {
                lanes[kChannels * f + ch] = gain[ch];
                gain[ch] = gain[ch] + c.steps[kChannels * i + ch];
            }
        g[i] = vloadA(lanes);
        for (int j = 0; j < VW; ++j) lanes[j] = c.steps[kChannels * i + j % kChannels];
        s[i] = vloadA(lanes);
        inputPeak[i] = vzero();
    }
    if (kLive < 4) {
        for (int j = 0; j < VW; ++j) lanes[j] = c.absentZero[j % kChannels];
        absentZero = vloadA(lanes);
    }

    size_t f = 0;
    if (constant) {
        for (; f + kFrames <= frames; f += kFrames) {
            const VF sum = mixVector<kChannels, kLive>(in, kChannels * f, g, inputPeak, absentZero);
            if (kChannels == 2) outputPeak = vmax(vabs(sum), outputPeak);
            vstore(output + kChannels * f, sum);
        }
    } else {
        for (; f + kFrames <= frames; f += kFrames) {
            const VF sum = mixVector<kChannels, kLive>(in, kChannels * f, g, inputPeak, absentZero);
            if (kChannels == 2) outputPeak = vmax(vabs(sum), outputPeak);
            vstore(output + kChannels * f, sum);
            for (int i = 0; i < kLive; ++i)
                for (int r = 0; r < kFrames; ++r) g[i] = vadd(g[i], s[i]);
        }
    }

    // The rest frame by frame, from the gains of frame f (lanes 0 .. kChannels - 1) and the peaks
    // so far (the lanes hold no NaN, so any order of combining them gives the same peak).
    float gains[kGains], inputPeaks[kGains] = {}, outputPeaks[kChannels] = {};
    for (int i = 0; i < kLive; ++i) {
        vstoreA(lanes, g[i]);
        for (int ch = 0; ch < kChannels; ++ch) gains[kChannels * i + ch] = lanes[ch];
        if (kChannels == 2) {
            vstoreA(lanes, inputPeak[i]);
            for (int j = 0; j < VW; ++j) inputPeaks[2 * i + j % 2] = maxOf(inputPeaks[2 * i + j % 2], lanes[j]);
        }
    }
    if (kChannels == 2) {
        vstoreA(lanes, outputPeak);
        for (int j = 0; j < VW; ++j) outputPeaks[j % 2] = maxOf(outputPeaks[j % 2], lanes[j]);
    }
    mixFrames<kChannels, kLive>(c, f, gains, inputPeaks, outputPeaks);
    for (int k = 0; k < kGains; ++k) c.gains[k] = gains[k];
    if (kChannels == 2) {
        for (int k = 0; k < kGains; ++k) c.inputPeaks[k] = inputPeaks[k];
        c.outputPeaks[0] = outputPeaks[0];
        c.outputPeaks[1] = outputPeaks[1];
    }
}

// The four-input entries (stereoMix, monoMix) over the same kernel.
template <int kChannels>
ORVANE_MIX_TARGET void mixFour(const float* const* in, float* output, size_t frames, float* gains, const float* steps,
                               float* inputPeaks, float* outputPeaks) {
    MixChunk c;
    for (int i = 0; i < 4; ++i) c.inputs[i] = in[i];
    c.output = output;
    c.frames = frames;
    for (int k = 0; k < 4 * kChannels; ++k) {
        c.gains[k] = gains[k];
        c.steps[k] = steps[k];
    }
    mixChunkVec<kChannels, 4>(c);
    for (int k = 0; k < 4 * kChannels; ++k) gains[k] = c.gains[k];
    if (kChannels == 2) {
        for (int k = 0; k < 8; ++k) inputPeaks[k] = c.inputPeaks[k];
        outputPeaks[0] = c.outputPeaks[0];
        outputPeaks[1] = c.outputPeaks[1];
    }
}

ORVANE_MIX_TARGET void stereoMixVec(const float* const* in, float* output, size_t frames, float* gains,
                                    const float* steps, float* inputPeaks, float* outputPeaks) {
    mixFour<2>(in, output, frames, gains, steps, inputPeaks, outputPeaks);
}
ORVANE_MIX_TARGET void monoMixVec(const float* const* in, float* output, size_t frames, float* gains,
                                  const float* steps) {
    mixFour<1>(in, output, frames, gains, steps, nullptr, nullptr);
}

#undef ORVANE_MIX_INLINE
