#include "host/media/demo_signal.h"

#include <cmath>
#include <cstdint>

namespace corvantile::host {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeat = 0.5;        // seconds: 120 beats a minute
constexpr double kChordLength = 2.0; // seconds: four beats a chord
constexpr double kLimit = 0.46;      // 0.46 x 128 = 58.9, inside the drawable +-61
// The piece starts this far into its 8-second loop of chords, so that its middle (the default
// still) falls 1.3 s into the F chord, 0.3 s after a kick: a full chord and a fading kick.
constexpr double kLoopOffset = 7.3;
constexpr double kFadeIn = 0.02;     // seconds: no click at the start

double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// A minor, F major, C major, G major; each a low triad for the left channel, the same chord an
// octave up for the right.
constexpr int kChords[4][3] = {{45, 48, 52}, {41, 45, 48}, {48, 52, 55}, {43, 47, 50}};

// A small linear congruential generator: the hi-hat's noise, the same on every run.
struct Noise {
    uint32_t state = 0x2545F491u;
    double Next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
};

double Chord(const int (&notes)[3], int octave_shift, double t, double since_chord) {
    // Soft attack, slow decay, and a little second harmonic for a warmer tone.
    const double envelope = (1.0 - std::exp(-since_chord / 0.03)) * (0.6 + 0.4 * std::exp(-since_chord / 0.8));
    double sum = 0.0;
    for (int note : notes) {
        const double w = 2.0 * kPi * NoteHz(note + 12 * octave_shift) * t;
        sum += std::sin(w) + 0.25 * std::sin(2.0 * w);
    }
    return 0.16 * envelope * sum;
}

double Kick(double since_beat) {
    // A falling sine: 150 Hz down toward 45 Hz; the phase is the integral of the frequency.
    const double decay = 0.05;
    const double phase = 2.0 * kPi * (45.0 * since_beat + 105.0 * decay * (1.0 - std::exp(-since_beat / decay)));
    return 0.25 * std::exp(-since_beat / 0.18) * std::sin(phase);
}

double Sweep(double t) {
    // Exponential sine sweep, 55 Hz to 880 Hz over the piece.
    const double k = std::log(880.0 / 55.0) / kDemoSeconds;
    const double phase = 2.0 * kPi * 55.0 * (std::exp(k * t) - 1.0) / k;
    return 0.15 * std::sin(phase);
}

double Limit(double x) { return kLimit * std::tanh(x / kLimit); }

}  // namespace

std::vector<float> SynthesizeDemo() {
    const int frames = static_cast<int>(kDemoSeconds * kDemoRate);
    std::vector<float> out(static_cast<size_t>(frames) * kDemoChannels);
    Noise noise;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kDemoRate;
        const double song = t + kLoopOffset;
        const int chord = static_cast<int>(song / kChordLength) % 4;
        const double since_chord = std::fmod(song, kChordLength);
        const double since_beat = std::fmod(song, kBeat);
        const double since_offbeat = std::fmod(song + kBeat / 2.0, kBeat);
        const double fade_in = t < kFadeIn ? t / kFadeIn : 1.0;
        const double kick = Kick(since_beat);
        const double hat = 0.025 * std::exp(-since_offbeat / 0.02) * noise.Next();
        const double left = Chord(kChords[chord], 0, song, since_chord) + kick + 0.6 * hat;
        const double right =
            Chord(kChords[chord], 1, song, since_chord) + Sweep(t) + 0.8 * kick + hat;
        out[2 * static_cast<size_t>(i)] = static_cast<float>(fade_in * Limit(left));
        out[2 * static_cast<size_t>(i) + 1] = static_cast<float>(fade_in * Limit(right));
    }
    return out;
}

}  // namespace corvantile::host
