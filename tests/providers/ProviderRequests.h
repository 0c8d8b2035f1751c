#pragma once
// The audio thread's side of the provider protocol, as the provider tests drive it. Each
// provider call runs inside the calling thread's audio section (tests/support/RealtimeCheck.h).
#include "player/playerthreads.h"
#include "tests/support/RealtimeCheck.h"

#include <chrono>
#include <thread>

namespace providertest {

using clock_type = std::chrono::steady_clock;

// Waits for the pair's open like the player does (polling once per "block"); false when it
// has not finished within `watchdog`.
inline bool waitOpen(Orvane::pcmProviderPair& pair, clock_type::duration watchdog) {
    auto until = clock_type::now() + watchdog;
    while (!pair.openFinished()) {
        if (clock_type::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// One request: start, fill, send, poll, then `check(response)` and finish. False when no
// answer came within `watchdog` (check is not called then).
template <typename Check>
bool request(Orvane::pcmProvider* p, int startFrame, int frames, clock_type::duration watchdog, Check check) {
    auto until = clock_type::now() + watchdog;
    auto audio = [](auto call) {
        testsupport::AudioSection section;
        return call();
    };
    while (!audio([&] { return p->startRequest(); })) {
        if (clock_type::now() > until) return false;
        std::this_thread::yield();
    }
    p->request.startFrame = startFrame;
    p->request.frames = frames;
    audio([&] { p->sendRequest(); return true; });
    while (!audio([&] { return p->hasResponse(); })) {
        if (clock_type::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    check(p->response);
    audio([&] { p->finishResponse(); return true; });
    return true;
}

}  // namespace providertest
