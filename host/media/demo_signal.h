// The built-in demo signal: a few seconds of synthesised stereo music, made in code so that no
// audio file ships with the host and every run renders the same pictures.
#ifndef CORVANTILE_HOST_DEMO_SIGNAL_H
#define CORVANTILE_HOST_DEMO_SIGNAL_H

#include <vector>

namespace corvantile::host {

inline constexpr int kDemoRate = 44100;
inline constexpr int kDemoChannels = 2;
inline constexpr double kDemoSeconds = 8.0;

// Four chords at 120 beats a minute with a kick on every beat and a hi-hat between, a sine
// sweep on the right channel, soft-limited to about 0.46 of full scale: samples stay within
// +-60 of the 8-bit range, where both traces stay inside the frame and show every colour of
// their ramps. Interleaved left, right; kDemoSeconds long at kDemoRate. Deterministic.
std::vector<float> SynthesizeDemo();

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_DEMO_SIGNAL_H
