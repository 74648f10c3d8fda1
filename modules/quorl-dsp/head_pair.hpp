#pragma once
// Two Quorl circuit heads that read the same input at the same rate with
// the same chain settings (a sound engine's circuits A and B, which differ
// only in the CNOT step and their own state), stepped side by side: while
// their gate cycles are in lockstep (same gate step and step phase), the
// rotations, colour read-outs, colour encoding, DC blockers and mixes of
// both run in four-lane vectors (head A's real and imaginary parts, then
// head B's), each lane taking exactly the operations of the one-head code.
// The cosines and sines stay library calls per head. Whenever the heads are
// not in lockstep, or their settings differ, each head runs alone: the
// outputs and every state are bit for bit those of two separate heads.

#include "modules/quorl-dsp/quorl_circuit.hpp"

#include <array>
#include <span>

namespace quorl {

class HeadPair {
  public:
    // `wide`: the AVX2 build of the side-by-side step (only where the
    // processor has it); otherwise the plain build. Both give the same bits.
    explicit HeadPair(bool wide = wide_available()) noexcept;

    // One sample of both heads: `a.process_sample(pa, left, right)` (or
    // `process_sample_unshaped`) and then the same for `b` with `pb`.
    std::array<Frame, 2> process_sample(Processor& a, const ProcessorParams& pa, Processor& b,
                                        const ProcessorParams& pb, float left, float right,
                                        bool unshaped) const noexcept;

    bool wide() const noexcept { return wide_; }
    static bool wide_available() noexcept;

    // Whether the two heads, configured, can take their next sample side by
    // side: the same rate, input and chain settings, gate cycles in
    // lockstep, neither holding its circuit.
    static bool in_lockstep(const Processor& a, const Processor& b) noexcept;

  private:
    bool wide_ = false;
};

// One pair's sample in a `HeadBank`: its two heads with their parameters
// (as `HeadPair::process_sample` takes them) and, after the step, their
// frames.
struct PairJob {
    Processor* a = nullptr;
    const ProcessorParams* pa = nullptr;
    Processor* b = nullptr;
    const ProcessorParams* pb = nullptr;
    std::array<Frame, 2> out{};
};

// The head pairs of a lane's voices stepped as one stage: every pair's
// parameters first, then every pair's sample, each through the side-by-side
// step while its heads are in lockstep and else each head alone. Every
// output and state is bit for bit that of `HeadPair::process_sample` on
// each pair.
class HeadBank {
  public:
    // `wide`: the AVX2 build of the steps, only where the processor has it.
    explicit HeadBank(bool wide = HeadPair::wide_available()) noexcept;
    bool wide() const noexcept { return wide_; }

    // One sample of every pair of `jobs`, all with the same input.
    void process(std::span<PairJob> jobs, float left, float right, bool unshaped) const noexcept;

  private:
    bool wide_ = false;
};

} // namespace quorl
