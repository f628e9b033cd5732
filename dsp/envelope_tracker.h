// The envelope event tracker, one step per sample over the lanes of V (one
// band per lane), used by every filter path: the scalar DetectEvents (V =
// ScalarTrackLane), the exact vector kernels and the fused kernel (kFused:
// the decay as one fused multiply-add). With a track t, t[0] = 0, and the
// envelope e:
//   e[n] >= t[n-1]:        t[n] = e[n]
//   e[n-1] < t[n-1]:       t[n] = decay t[n-1] + attack e[n]
//   otherwise:             t[n] = restartFactor e[n], a restart; the restart
//                          before is an event when t[n] is below the track
//                          there and it was not 0.
// After the last sample each lane's last restart is an event too.
//
// Header only, in an unnamed namespace: the vector kernel units compile it
// with their own instruction-set flags.
#pragma once

#include <cstdint>

// Inlined into the filter passes' sample loops, so that the tracker's state
// stays in registers there.
#define TRACKER_INLINE __attribute__((always_inline)) inline

namespace {

// Scalar "lanes" of the tracker: one band, masks as bool.
struct ScalarTrackLane {
    using Reg = double;
    static constexpr int kLanes = 1;
    static Reg Zero() { return 0.0; }
    static Reg Broadcast(double x) { return x; }
    static void Store(double* p, Reg v) { *p = v; }
    static Reg Add(Reg a, Reg b) { return a + b; }
    static Reg Mul(Reg a, Reg b) { return a * b; }
    static bool GreaterEqual(Reg a, Reg b) { return a >= b; }
    static bool Less(Reg a, Reg b) { return a < b; }
    static bool Or(bool a, bool b) { return a || b; }
    static int MaskBits(bool mask) { return mask ? 1 : 0; }
    static Reg Select(bool mask, Reg whenSet, Reg otherwise) { return mask ? whenSet : otherwise; }
};

template <class V, bool kFused = false>
struct EnvelopeTracker {
    using Reg = typename V::Reg;
    static constexpr int kLanes = V::kLanes;

    // Per-lane bookkeeping, touched only at restarts.
    struct LaneEvents {
        int32_t restart = 0;
        double atRestart = 0.0;  // track[restart]
    };

    EnvelopeTracker(double trackDecay, double trackAttack, double restartFactorValue, int laneCount,
                    int32_t* const* eventLists, int32_t eventCapacity)
        : decay(V::Broadcast(trackDecay)),
          attack(V::Broadcast(trackAttack)),
          restartFactor(V::Broadcast(restartFactorValue)),
          count(laneCount),
          capacity(eventCapacity),
          events(eventLists) {}

    // Sample n of every lane's envelope; returns the track there.
    TRACKER_INLINE Reg Step(int32_t n, Reg envelope) {
        if (n == 0) {
            previousEnvelope = envelope;
            return V::Zero();
        }
        const auto rising = V::GreaterEqual(envelope, previous);
        const auto decaying = V::Less(previousEnvelope, previous);
        Reg decayed;
        if constexpr (kFused)
            decayed = V::MulAdd(decay, previous, V::Mul(attack, envelope));
        else
            decayed = V::Add(V::Mul(decay, previous), V::Mul(attack, envelope));
        Reg track = V::Select(rising, envelope, decayed);
        const auto keptMask = V::Or(rising, decaying);
        const int kept = V::MaskBits(keptMask);
        if (kept != (1 << kLanes) - 1) {  // a restart in some lane: rare
            track = V::Select(keptMask, track, V::Mul(restartFactor, envelope));
            NoteRestarts(track, kept, n);
        }
        previous = track;
        previousEnvelope = envelope;
        return track;
    }

    // The last restart of every lane is an event; eventCount[i] receives
    // lane i's number of events.
    void Finish(int32_t* eventCount) {
        for (int i = 0; i < count; ++i) {
            Append(i, lanes[i].restart);
            eventCount[i] = counts[i];
        }
    }

private:
    TRACKER_INLINE void Append(int lane, int32_t index) {
        if (counts[lane] < capacity) events[lane][counts[lane]++] = index;
    }

    // Step n restarted the lanes missing from `kept`: each such lane's
    // previous restart is an event when the track fell below its value there
    // (and it was not 0), and n becomes the lane's restart.
    TRACKER_INLINE void NoteRestarts(Reg track, int kept, int32_t n) {
        alignas(32) double values[kLanes];
        V::Store(values, track);
        for (int i = 0; i < count; ++i) {
            if (kept & (1 << i)) continue;
            if (values[i] < lanes[i].atRestart && lanes[i].restart != 0) Append(i, lanes[i].restart);
            lanes[i].restart = n;
            lanes[i].atRestart = values[i];
        }
    }

    Reg decay;
    Reg attack;
    Reg restartFactor;
    Reg previous = V::Zero();  // t[n - 1]
    Reg previousEnvelope = V::Zero();
    LaneEvents lanes[kLanes];
    int32_t counts[kLanes] = {};
    int count = 0;
    int32_t capacity = 0;
    int32_t* const* events = nullptr;
};

}  // namespace
