#pragma once
// The engine's cache requests and the pending cached jump: state records of the audio-thread
// engine (playerprocess.cpp), sized at construction. Audio thread only.
#include <climits>
#include <cstdint>

namespace Orvane {

// A request to fill a cache point around a frame. Free when not in use; the pending ones form a
// list, oldest first.
struct cachePositionRequest {
    cachePositionRequest* next;
    cachePositionRequest* previous;
    int startFrame;  // where to read: the target minus half a read chunk, at least 0
    int jumpTarget;  // the frame to jump to once buffered, or INT_MAX
    uint8_t pointId; // 255: anonymous
    bool inUse;
};

struct cacheRequestState {
    cachePositionRequest* records;  // 4 x the number of cache points
    unsigned int recordCount;
    cachePositionRequest* head;     // oldest pending
    cachePositionRequest* tail;
    cachePositionRequest* served;   // the request the shadow provider is reading, or null
    // A jump (command 7 or 18) whose target was not buffered: performed by command 6 once the
    // shadow provider has filled a cache point around it.
    int jumpTarget, jumpLoopStart, jumpLoopEnd;  // jumpLoopEnd INT_MAX: no loop with the jump
    int jumpLoopCount;
    bool jumpPending, jumpSynchronisedStart;
    bool jumpWasPending;  // whether one was pending when the current command cleared it

    // Every record free, nothing pending.
    void reset() {
        for (unsigned int i = 0; i < recordCount; i++) records[i] = cachePositionRequest{nullptr, nullptr, 0, INT_MAX, 255, false};
        head = tail = served = nullptr;
        jumpPending = jumpWasPending = jumpSynchronisedStart = false;
        jumpTarget = jumpLoopStart = jumpLoopCount = 0;
        jumpLoopEnd = INT_MAX;
    }
};

}  // namespace Orvane
