#pragma once
// Largest difference between two sets of QMF slots, and the largest magnitude of the expected one.
#include <algorithm>
#include <cmath>

#include "AACdecoder/OrvaneSBRInternal.h"

namespace sbrtest {

struct SlotDifference {
    double worst = 0.0, scale = 0.0;
};

inline SlotDifference compareSlots(const Orvane::sbr::sbrQmfSlots& got, const Orvane::sbr::sbrQmfSlots& expected) {
    SlotDifference d;
    for (int m = 0; m < 40; ++m)
        for (int b = 0; b < 64; ++b) {
            d.worst = std::max({d.worst, double(std::fabs(got.re[m][b] - expected.re[m][b])),
                                double(std::fabs(got.im[m][b] - expected.im[m][b]))});
            d.scale = std::max({d.scale, double(std::fabs(expected.re[m][b])), double(std::fabs(expected.im[m][b]))});
        }
    return d;
}

}  // namespace sbrtest
