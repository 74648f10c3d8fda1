// State through host streams: round trips, streams that move a few bytes
// at a time, failing streams, and records that must be refused without
// changing anything.
#include <algorithm>

#include "framework/params/plugin_state.hpp"
#include "tests/conformance/support.hpp"

namespace {

using namespace quillory;
using namespace quillory::conformance;

// A memory stream that moves at most `chunk` bytes per call and can be made
// to fail or to report lengths of its choosing.
class HostileStream final : public host::HostObject<vst3::IBStream> {
  public:
    // Takes over the given bytes and starts at position 0. With the default chunk of 3, a caller
    // that wants 10 bytes needs four calls, which move 3, 3, 3 and 1.
    explicit HostileStream(std::vector<std::uint8_t> bytes = {}, vst3::int32 chunk = 3)
        : bytes_(std::move(bytes)), chunk_(chunk) {}

    // A short read is normal here and still returns kResultOk. At the end the result is also
    // kResultOk, with a count of 0, so a caller has to stop on the count and not on the result.
    vst3::tresult read(void* buffer, vst3::int32 num, vst3::int32* got) override {
        if (fail_reads) return vst3::kResultFalse;
        // A negative count becomes 0 before the cast to unsigned, and the position is capped at
        // the size before the subtraction; otherwise either could wrap to a huge length. With 50
        // bytes, position 48 and chunk 3, n is 2.
        const auto n = std::min<std::size_t>({static_cast<std::size_t>(std::max(num, 0)),
                                              static_cast<std::size_t>(chunk_),
                                              bytes_.size() - std::min(pos_, bytes_.size())});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n,
                    static_cast<std::uint8_t*>(buffer));
        pos_ += n;
        if (got != nullptr) *got = static_cast<vst3::int32>(n);
        return vst3::kResultOk;
    }
    // Overwrites from the current position and grows the buffer only if the piece reaches past its
    // end, so a seek back and a short write keep the bytes behind it. The count reported may be
    // lower than asked, and the caller has to send the rest.
    vst3::tresult write(void* buffer, vst3::int32 num, vst3::int32* put) override {
        if (fail_writes) return vst3::kResultFalse;
        const auto n = std::min(num, chunk_);
        const auto* src = static_cast<const std::uint8_t*>(buffer);
        if (pos_ + static_cast<std::size_t>(n) > bytes_.size())
            bytes_.resize(pos_ + static_cast<std::size_t>(n));
        std::copy_n(src, n, bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ += static_cast<std::size_t>(n);
        if (put != nullptr) *put = n;
        return vst3::kResultOk;
    }
    vst3::tresult seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override {
        if (fail_seek) return vst3::kResultFalse;
        vst3::int64 target = pos;
        if (mode == kIBSeekCur) target += static_cast<vst3::int64>(pos_);
        // A set reported_end replaces the real size, so a caller that seeks to the end and then
        // asks tell for the length gets the chosen number, while read still stops at the bytes
        // that exist.
        if (mode == kIBSeekEnd)
            target += reported_end.value_or(static_cast<vst3::int64>(bytes_.size()));
        // Positions past the end are accepted, which is what lets an invented length be reported
        // at all.
        if (target < 0) return vst3::kResultFalse;
        pos_ = static_cast<std::size_t>(target);
        if (result != nullptr) *result = target;
        return vst3::kResultOk;
    }
    vst3::tresult tell(vst3::int64* pos) override {
        if (pos == nullptr) return vst3::kInvalidArgument;
        *pos = static_cast<vst3::int64>(pos_);
        return vst3::kResultOk;
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    void set_position(std::size_t pos) { pos_ = pos; }

    // Each switch makes its call fail before the bytes or the position change. tell has no switch
    // and goes on working when seek fails.
    bool fail_reads = false, fail_writes = false, fail_seek = false;
    std::optional<vst3::int64> reported_end;

  private:
    std::vector<std::uint8_t> bytes_;
    vst3::int32 chunk_;
    std::size_t pos_ = 0;
};

// Moves every parameter away from its default, the same way each time.
void touch_everything(host::Instance& instance) {
    // Goes through the controller: before start the values are applied at once, while on a started
    // instance they are parked, as no process call follows here.
    for (const auto& p : real_parameters(instance))
        instance.controller()->setParamNormalized(p.id, 0.3);
}

TEST_F(Conformance, StateRoundTripsIntoAFreshInstanceByteForByte) {
    for (const vst3::Uid& id : both()) {
        host::Instance first(module(), id);
        touch_everything(first);
        const auto saved = first.get_state();
        // Loads into an idle and a started instance, since controller values take different ways
        // in the two. No process call runs before the comparisons, so restored values must be
        // visible straight away.
        for (const bool started : {false, true}) {
            host::Instance fresh(module(), id);
            if (started) fresh.start({});
            ASSERT_EQ(fresh.set_state(saved), vst3::kResultOk);
            EXPECT_EQ(fresh.get_state(), saved);
            for (const auto& p : real_parameters(first)) {
                EXPECT_EQ(fresh.controller()->getParamNormalized(p.id),
                          first.controller()->getParamNormalized(p.id))
                    << p.title;
            }
        }
    }
}

TEST_F(Conformance, StreamsThatMoveAFewBytesAtATimeStillCarryTheState) {
    host::Instance first(module(), effect());
    touch_everything(first);
    auto out = host::make<HostileStream>();
    // Chunks of 3 bytes force the save to loop; one that ignored the reported count would lose
    // bytes and fail the comparison below.
    ASSERT_EQ(first.component()->getState(out.get()), vst3::kResultOk);
    EXPECT_EQ(out->bytes(), first.get_state());
    // Read from the stream's current position, after other data of the host.
    std::vector<std::uint8_t> framed = {'h', 'o', 's', 't'};
    framed.insert(framed.end(), out->bytes().begin(), out->bytes().end());
    auto in = host::make<HostileStream>(framed, 2);
    // Position 4 is just behind the host's bytes. A load that went back to 0 would take them for
    // the record's start, and one that used the whole length would expect 4 bytes too many.
    in->set_position(4);
    host::Instance second(module(), effect());
    ASSERT_EQ(second.component()->setState(in.get()), vst3::kResultOk);
    EXPECT_EQ(second.get_state(), first.get_state());
}

TEST_F(Conformance, FailingStreamsAreReported) {
    host::Instance instance(module(), effect());
    auto write_fails = host::make<HostileStream>();
    write_fails->fail_writes = true;
    EXPECT_EQ(instance.component()->getState(write_fails.get()), vst3::kResultFalse);
    const auto good = instance.get_state();
    // Each row spoils one thing about a stream that otherwise holds a good record. The size limit
    // is passed by a single byte (67108865), an end of 20 at position 50 would leave -30 bytes,
    // and the last row promises 100 bytes that never arrive.
    const struct {
        const char* what;
        bool fail_reads, fail_seek;
        std::optional<vst3::int64> end;
        std::size_t start;
    } cases[] = {
        {"read fails", true, false, std::nullopt, 0},
        {"seek fails", false, true, std::nullopt, 0},
        {"absurd length", false, false, vst3::int64{1} << 40, 0},
        {"over 64 MiB", false, false, (vst3::int64{64} << 20) + 1, 0},
        {"end before position", false, false, 20, 50},
        {"at the end already", false, false, std::nullopt, good.size()},
        {"stream shorter than it says", false, false, static_cast<vst3::int64>(good.size()) + 100,
         0},
    };
    // Moves the instance away from the values in good, so that a load which wrongly succeeded
    // would show up as a changed state.
    touch_everything(instance);
    const auto before = instance.get_state();
    for (const auto& c : cases) {
        auto stream = host::make<HostileStream>(good, 1000);
        stream->fail_reads = c.fail_reads;
        stream->fail_seek = c.fail_seek;
        stream->reported_end = c.end;
        stream->set_position(c.start);
        EXPECT_EQ(instance.component()->setState(stream.get()), vst3::kResultFalse) << c.what;
        EXPECT_EQ(instance.get_state(), before) << c.what;
    }
}

TEST_F(Conformance, BrokenRecordsAreRefusedAndChangeNothing) {
    for (const vst3::Uid& id : both()) {
        host::Instance source(module(), id);
        const auto good = source.get_state();
        host::Instance instance(module(), id);
        instance.start({});
        touch_everything(instance);
        const auto before = instance.get_state();
        std::mt19937 rng(31);
        // Of these three, {} and null are well-formed JSON, so correct syntax alone must not be
        // enough for a record to be accepted.
        std::vector<std::vector<std::uint8_t>> bad = {{}, {'{', '}'}, {'n', 'u', 'l', 'l'}};
        // The cut that drops just the last byte is the hardest: nearly all values are present, and
        // none of them may be applied.
        for (std::size_t cut : {std::size_t{1}, good.size() / 2, good.size() - 1})
            bad.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        for (int i = 0; i < 50; ++i) {
            std::vector<std::uint8_t> garbage(
                std::uniform_int_distribution<std::size_t>(1, 400)(rng));
            for (auto& b : garbage) b = static_cast<std::uint8_t>(rng());
            bad.push_back(std::move(garbage));
        }
        for (int i = 0; i < 50; ++i) {
            auto flipped = good;
            // XOR with a nonzero constant changes the chosen byte every time, so flipped is never
            // equal to good.
            flipped[std::uniform_int_distribution<std::size_t>(0, flipped.size() - 1)(rng)] ^= 0x5A;
            // Some flips still read (a changed digit); only refused ones must leave the state
            // alone.
            if (!framework::deserialize_json(
                    {reinterpret_cast<const char*>(flipped.data()), flipped.size()})) {
                bad.push_back(std::move(flipped));
            }
        }
        for (const auto& bytes : bad) {
            EXPECT_EQ(instance.set_state(bytes), vst3::kResultFalse) << bytes.size();
            // The same instance takes all the records in turn, so a partial load would spoil every
            // later comparison; the assertion therefore ends the test at the first difference.
            ASSERT_EQ(instance.get_state(), before) << bytes.size();
        }
        // Still working afterwards.
        render(instance, noise(512, 1), {512}, {});
    }
}

} // namespace
