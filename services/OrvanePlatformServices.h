#pragma once
// The platform services of this system (platform/audio: audio files, offline queues and the
// media library, over FFmpeg) handed to the library, which reaches the platform only through the
// tables it is given. The product registers them once at load; tests do the same.

namespace Orvane {
struct platformAudioServices;
struct mediaLibraryServices;
}  // namespace Orvane

namespace orvaneservices {

// Registers both tables with the library. Any thread; the tables live for the process.
void registerPlatformServices();
const Orvane::platformAudioServices* platformAudioServices();
const Orvane::mediaLibraryServices* mediaLibraryServices();

}  // namespace orvaneservices
