// The player's control calls for cache points and the reading-side getters.
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "player/playerInternals.h"

#include <cmath>

namespace Orvane {

// Only queues the request; the audio thread carries it out when a block drains the command ring,
// so nothing is buffered yet on return.
void AdvancedAudioPlayer::cachePosition(double ms, uint8_t pointId) {
    if (!std::isfinite(ms) || internals->ro.isHLS.load(std::memory_order_relaxed)) return;
    const commandPosition c{ms, pointId};
    post(cmdCachePosition, &c, sizeof c);
}

const char* AdvancedAudioPlayer::getStemName(uint8_t index) { return index > 3 ? nullptr : internals->ro.stemNames[index]; }

const char* AdvancedAudioPlayer::getStemColor(uint8_t index) { return index > 3 ? nullptr : internals->ro.stemColors[index]; }

// Last value the audio thread stored, at the open hand-over or on a read response.
unsigned int AdvancedAudioPlayer::getCurrentHLSBPS() { return internals->ro.hlsBitsPerSecond.load(std::memory_order_relaxed); }

}  // namespace Orvane
