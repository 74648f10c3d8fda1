// State Garden and Prism Attention played by a full voice bank: the engines'
// AVX2 builds give, sample for sample, the bits of their plain builds under
// modulation of every row, notes on and off, stealing and the pedal.

#include "modules/sarnet-dsp/engines/color_helpers.hpp"
#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/engines/prism_attention.hpp"
#include "modules/sarnet-dsp/engines/state_garden.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace sarnet::dsp {
namespace {

struct Case {
    Engine engine;
    double rate;
    std::size_t block;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.engine.name() << " at " << c.rate << " Hz in blocks of " << c.block;
}

// Every voice's engine on its plain build (`wide` false) or its wide one;
// the number of engines that were asked.
template <typename Instrument> std::size_t set_builds(Rack& rack, Engine e, bool wide) {
    std::size_t count = 0;
    auto set = [&](Rack& r) {
        if (auto* x = dynamic_cast<Instrument*>(r.existing_engine(e))) {
            x->use_wide_vectors(wide);
            ++count;
        }
    };
    for (polyphony::Voice& v : rack.bank->voices) set(*v.rack);
    for (auto& spare : rack.bank->spares) set(*spare);
    return count;
}

std::size_t set_builds(Rack& rack, Engine e, bool wide) {
    return e == Engine::StateGarden ? set_builds<garden::Instrument>(rack, e, wide)
                                    : set_builds<prism::Instrument>(rack, e, wide);
}

bool engines_are_wide(Rack& rack, Engine e) {
    for (polyphony::Voice& v : rack.bank->voices) {
        HostedEngine* x = v.rack->existing_engine(e);
        const bool wide = e == Engine::StateGarden
                              ? dynamic_cast<garden::Instrument&>(*x).wide_vectors()
                              : dynamic_cast<prism::Instrument&>(*x).wide_vectors();
        if (!wide) return false;
    }
    return true;
}

struct Random {
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    std::uint64_t next() noexcept {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double unit() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// Every row moved at every block (choices stepped through), notes struck and
// released at random, more notes than voices, and the pedal pressed and let go.
class Script {
  public:
    explicit Script(Engine e) : engine_(e), patch_(Patch::for_engine(e)) {}

    void before_block(Rack& rack, std::size_t b) {
        const auto table = spec_table(engine_);
        for (std::size_t row = 0; row < table.size() && row < Patch::value_count; ++row) {
            const ParamSpec& spec = table[row];
            if (!spec.choices.empty()) {
                patch_.values[row] =
                    spec.min + static_cast<double>((b / 40 + row) % spec.choices.size());
                continue;
            }
            const double x = 0.5 + 0.5 * std::sin(0.05 * static_cast<double>(b + 7 * row));
            const double y = 0.8 * x + 0.2 * random_.unit();
            patch_.values[row] = spec.min + (spec.max - spec.min) * y;
        }
        rack.configure(engine_, patch_, true);
        if (b % 5 == 0) {
            const auto note = static_cast<std::uint8_t>(36 + random_.next() % 48);
            rack.action(EngineAction::note_on(note, 0.3 + 0.7 * random_.unit()));
            struck_.push_back(note);
        }
        if (b % 7 == 3 && !struck_.empty()) {
            const std::size_t i = random_.next() % struck_.size();
            rack.action(EngineAction::note_off(struck_[i]));
            struck_.erase(struck_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (b % 60 == 20) rack.action(EngineAction::simple(op::sustain, 1));
        if (b % 60 == 45) rack.action(EngineAction::simple(op::sustain, 0));
    }

  private:
    Engine engine_;
    Patch patch_;
    Random random_;
    std::vector<std::uint8_t> struck_;
};

// The run of one case: both racks driven alike, the plain one's engines
// switched to their plain builds before every block. With short blocks at
// the higher rates the 400 blocks are too short a time for a voice to end
// (`endings` false): those runs only steal.
void expect_plain_bits_through_the_bank(const Case& c, bool endings = true) {
    const bool avx2 = color::avx2_available();
    SCOPED_TRACE(c.engine.name());
    SCOPED_TRACE(c.rate);
    SCOPED_TRACE(c.block);
    Rack wide(c.rate), plain(c.rate);
    for (Rack* r : {&wide, &plain}) {
        r->set_voice_limit(16);
        r->set_midi_mode(true);
    }
    Script wide_script(c.engine), plain_script(c.engine);
    std::vector<Frame> a(c.block), b(c.block);
    std::size_t most_voices = 0, fewest_after = 16;
    double energy = 0.0;
    for (std::size_t n = 0; n < 400; ++n) {
        wide_script.before_block(wide, n);
        plain_script.before_block(plain, n);
        set_builds(plain, c.engine, false);
        if (avx2) {
            ASSERT_TRUE(engines_are_wide(wide, c.engine)) << n;
        }
        wide.render(a);
        plain.render(b);
        ASSERT_EQ(wide.bank->voices.size(), plain.bank->voices.size()) << n;
        most_voices = std::max(most_voices, wide.bank->voices.size());
        if (n > 200) fewest_after = std::min(fewest_after, wide.bank->voices.size());
        for (std::size_t k = 0; k < c.block; ++k) {
            ASSERT_EQ(a[k].left, b[k].left) << n << " " << k;
            ASSERT_EQ(a[k].right, b[k].right) << n << " " << k;
            energy += static_cast<double>(a[k].left) * a[k].left;
        }
    }
    EXPECT_EQ(most_voices, 16u); // the run stole voices
    if (endings) {
        EXPECT_LT(fewest_after, 16u); // and voices ended
    }
    EXPECT_GT(energy, 1.0);
}

TEST(ColourVoices, WideBuildsGiveThePlainBitsThroughTheBank) {
    const Case cases[] = {
        {Engine::StateGarden, 48000.0, 64},    {Engine::StateGarden, 44100.0, 37},
        {Engine::StateGarden, 96000.0, 128},   {Engine::PrismAttention, 48000.0, 64},
        {Engine::PrismAttention, 44100.0, 37}, {Engine::PrismAttention, 96000.0, 128},
    };
    for (const Case& c : cases) expect_plain_bits_through_the_bank(c);
}

// The other pairings of rate and block size, each case a test of its own.
class ColourVoicesAtEveryBlockSize : public ::testing::TestWithParam<Case> {};

TEST_P(ColourVoicesAtEveryBlockSize, WideBuildsGiveThePlainBitsThroughTheBank) {
    expect_plain_bits_through_the_bank(GetParam(), false);
}

std::vector<Case> remaining_cases() {
    std::vector<Case> cases;
    for (Engine e : {Engine::StateGarden, Engine::PrismAttention}) {
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            for (std::size_t block : {std::size_t{37}, std::size_t{64}, std::size_t{128}}) {
                const bool covered = (rate == 48000.0 && block == 64) ||
                                     (rate == 44100.0 && block == 37) ||
                                     (rate == 96000.0 && block == 128);
                if (!covered) cases.push_back({e, rate, block});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, ColourVoicesAtEveryBlockSize,
                         ::testing::ValuesIn(remaining_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.engine == Engine::StateGarden
                                                    ? "Garden"
                                                    : "Prism") +
                                    std::to_string(static_cast<int>(info.param.rate)) + "Hz" +
                                    std::to_string(info.param.block);
                         });

} // namespace
} // namespace sarnet::dsp
