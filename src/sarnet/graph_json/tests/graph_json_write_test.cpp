/*
 * Checks the JSON text written for graph patches and that reading it gives the patch back. Fixed
 * patches are compared with literal text in the compact and pretty layouts, while random and
 * factory patches go through both layouts and back by way of read_back(). Failing writes are
 * tested through a callback that refuses a chosen piece and through FullDisk, a stream buffer with
 * limited room. The remaining tests cover strings, unset positions, numbers that are not finite,
 * and clones.
 */
#include "src/sarnet/graph_json/graph_json.hpp"
#include "src/sarnet/graph_json/json_text.hpp"
#include "src/sarnet/graph_json/tests/random_patch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace sarnet::graph_json;
using quillory::framework::files::Error;
using sarnet::dsp::Signal;
using sarnet::dsp::graph::Face;
using sarnet::dsp::graph::Mapping;
using sarnet::dsp::graph::Route;
using sarnet::dsp::graph::RouteKind;
using sarnet::dsp::graph::Slot;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Fills in slot 0, which a fresh patch already holds, and adds one route and one face, so that
// slots, routes, faces and targets all have something to write. The quotes in the name force
// escaping, and y stays unset so that its key must be absent. The compact test spells out the text
// of this patch, so a change here must be made there too.
GraphPatch small_patch() {
    GraphPatch p;
    p.name = "Duo \"A\"";
    p.layers = 2;
    Slot& s = p.slots[0];
    s.params = {180.0, 0.018};
    // As doubles, -0.0 and 0.0 compare equal, so a lost sign shows only when the text itself is
    // compared.
    s.pan = -0.0;
    s.x = 12.5;
    p.routes.push_back(Route{1, 0, RouteKind::Mod, 3, 0.5, Signal::Envelope, true});
    p.faces.push_back(Face{"Tone", 2, 0.25, {Mapping{1, 3, 0.0, 1.0}}});
    return p;
}

GraphPatch read_back(const std::string& text) {
    auto p = from_json_bytes(text);
    // A failed read is recorded without ending the test, and the message carries the text that
    // could not be read.
    EXPECT_TRUE(p) << p.error() << "\n" << text;
    // After a failed read the caller gets a default patch, so nothing dereferences an empty result
    // and the caller's own checks still run.
    return p ? *p : GraphPatch{};
}

// A stream buffer that takes `room` bytes and then fails every write.
class FullDisk : public std::streambuf {
  public:
    explicit FullDisk(std::size_t room) : room_(room) {}
    std::string taken;
    std::size_t refused_calls = 0;

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // The subtraction cannot wrap, because neither write function lets taken grow past room_.
        // With room 100, 98 bytes held and 5 offered, 2 are taken and the call counts as refused.
        const auto k = std::min<std::size_t>(room_ - taken.size(), static_cast<std::size_t>(n));
        if (k < static_cast<std::size_t>(n)) ++refused_calls;
        taken.append(s, k);
        // The short count is how std::ostream learns of the failure: it sets badbit when fewer
        // bytes are taken than were offered.
        return static_cast<std::streamsize>(k);
    }
    int_type overflow(int_type c) override {
        // The buffer has no put area, so single characters arrive here one at a time, and
        // returning eof reports the refusal.
        if (taken.size() >= room_ || traits_type::eq_int_type(c, traits_type::eof())) {
            ++refused_calls;
            return traits_type::eof();
        }
        taken += traits_type::to_char_type(c);
        return c;
    }

  private:
    std::size_t room_;
};

} // namespace

TEST(GraphJsonWrite, NumbersTakeTheShortestTextThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    // The rows sit on both sides of the switch to exponent form: 1e15 is written out but 1e16 is
    // not, and 0.00001 is written out but 1e-6 is not. Whole numbers written out keep a ".0". The
    // smallest subnormal and the largest finite double mark the ends of the range, and infinities
    // and NaN have no JSON number, so they become null.
    const Case cases[] = {
        {1.0, "1.0"},
        {180.0, "180.0"},
        {0.018, "0.018"},
        {0.00001, "0.00001"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1e15, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {1e16, "1e+16"},
        {1.5e20, "1.5e+20"},
        {1e-6, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {0.000015, "0.000015"},
        {-1.2345678901234568e-5, "-0.000012345678901234568"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {inf, "null"},
        {-inf, "null"},
        {std::nan(""), "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::json_number(c.value), c.text) << c.text;
    }
}

TEST(GraphJsonWrite, CompactTextHoldsTheKeysInOrderWithoutWhiteSpace) {
    EXPECT_EQ(to_compact_json(small_patch()),
              R"({"version":1,"name":"Duo \"A\"","layers":2,"slots":[{"id":0,"engine":0,)"
              R"("params":[180.0,0.018],"seed":[3248586278,2207319468,424880046,2309737967],)"
              R"("rhythm":[2,0,0,0,1,0,0,0,1,0,0,0,1,0,0,0],"gain":1.0,"pan":-0.0,"output":true,)"
              R"("x":12.5}],"routes":[{"from":1,"to":0,"kind":"mod","param":3,"amount":0.5,)"
              R"("source":"envelope","feedback":true}],"faces":[{"index":2,"name":"Tone",)"
              R"("value":0.25,"targets":[{"slot":1,"param":3,"min":0.0,"max":1.0}]}]})");
    // An absent patch is the JSON value null, and a present optional gives the same text as the
    // bare patch.
    EXPECT_EQ(to_compact_json(std::nullopt), "null");
    EXPECT_EQ(to_compact_json(std::optional<GraphPatch>(small_patch())),
              to_compact_json(small_patch()));
}

TEST(GraphJsonWrite, StringsEscapeQuotesBackslashesAndControlCharacters) {
    GraphPatch p;
    // The zero byte is added as a char because a string built from a literal would end at it.
    p.name = std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f") + '\0' + "\xC3\xA9\xF0\x9F\x8E\xB9";
    const std::string text = to_compact_json(p);
    EXPECT_NE(text.find(R"("name":"q\"b\\s/\b\t\n\f\r\u0001\u001f)"
                        "\x7f"
                        R"(\u0000)"
                        "\xC3\xA9\xF0\x9F\x8E\xB9\""),
              std::string::npos)
        << text;
    EXPECT_EQ(read_back(text).name, p.name);

    // Bytes that are not UTF-8 become U+FFFD, so the text always reads.
    p.name = "a\xFF"
             "b\xC3";
    // The literals above are split before "b" because it is a hex digit and would otherwise join
    // the escape. The final 0xC3 opens a two-byte sequence that the string cuts short, so it is
    // replaced just as 0xFF is.
    const GraphPatch back = read_back(to_compact_json(p));
    EXPECT_EQ(back.name, "a\xEF\xBF\xBD"
                         "b\xEF\xBF\xBD");
}

TEST(GraphJsonWrite, PrettyTextPutsEveryMemberAndElementOnALineOfItsOwn) {
    GraphPatch p;
    p.name = "P";
    p.slots[0] = Slot{};
    p.slots[0].engine = 3;
    p.slots[0].output = false;
    p.slots[0].y = 2.0;
    // An empty face, like the empty params and routes, shows that an empty array stays "[]" on one
    // line.
    p.faces.push_back(Face{});
    const std::string expected = R"({
  "version": 1,
  "name": "P",
  "layers": 1,
  "slots": [
    {
      "id": 0,
      "engine": 3,
      "params": [],
      "seed": [
        3248586278,
        2207319468,
        424880046,
        2309737967
      ],
      "rhythm": [
        2,
        0,
        0,
        0,
        1,
        0,
        0,
        0,
        1,
        0,
        0,
        0,
        1,
        0,
        0,
        0
      ],
      "gain": 1.0,
      "pan": 0.0,
      "output": false,
      "y": 2.0
    }
  ],
  "routes": [],
  "faces": [
    {
      "index": 0,
      "name": "",
      "value": 0.0,
      "targets": []
    }
  ]
})";
    EXPECT_EQ(to_pretty_json(p), expected);
    std::ostringstream out;
    EXPECT_TRUE(write_pretty_json(p, out).ok());
    EXPECT_EQ(out.str(), expected);
}

TEST(GraphJsonWrite, TheWriterStopsAtTheStreamsFirstError) {
    const GraphPatch p = small_patch();
    const std::string full = to_pretty_json(p);
    // This first run only counts the pieces, so that the loop below can fail each of them in turn.
    std::size_t pieces = 0;
    ASSERT_TRUE(write_pretty_json(p, [&](std::string_view) {
                    ++pieces;
                    return Status{};
                }).ok());
    // Written while produced: many pieces, not one block at the end.
    EXPECT_GT(pieces, 50u);

    for (std::size_t fail_at = 0; fail_at < pieces; ++fail_at) {
        std::string written;
        std::size_t calls = 0;
        const Status s = write_pretty_json(p, [&](std::string_view piece) -> Status {
            // The increment comes after the comparison, so calls includes the refused piece:
            // failing at index 3 must leave calls at 4. Any higher count means the writer ignored
            // the error.
            if (calls++ == fail_at) return Error{"No space left on device"};
            written += piece;
            return {};
        });
        EXPECT_EQ(s.error(), "No space left on device");
        EXPECT_EQ(calls, fail_at + 1) << "a write after the failed one";
        // What was accepted before the failure must be a prefix of the full text, with nothing
        // skipped or reordered.
        EXPECT_EQ(full.compare(0, written.size(), written), 0);
    }

    // The rooms run from refusing the first byte to refusing only the last one.
    for (const std::size_t room :
         {std::size_t{0}, std::size_t{1}, std::size_t{100}, full.size() - 1}) {
        FullDisk disk(room);
        std::ostream out(&disk);
        const Status s = write_pretty_json(p, out);
        EXPECT_FALSE(s.ok()) << room;
        // A stream reports only that it failed, so the message is a fixed one, unlike the
        // callback's error, which is passed on unchanged.
        EXPECT_EQ(s.error(), "Could not write the graph patch.");
        EXPECT_EQ(disk.taken, full.substr(0, room));
        EXPECT_EQ(disk.refused_calls, 1u) << "the writer went on after the failure";
    }
    // Room for exactly the full text is the boundary where nothing may be refused.
    FullDisk enough(full.size());
    std::ostream out(&enough);
    EXPECT_TRUE(write_pretty_json(p, out).ok());
    EXPECT_EQ(enough.taken, full);
}

TEST(GraphJsonWrite, FactoryAndRandomPatchesReadBackEqualInBothLayouts) {
    for (const GraphPatch& p : sarnet::dsp::graph::factory_graphs()) {
        EXPECT_EQ(read_back(to_compact_json(p)), p) << p.name;
        EXPECT_EQ(read_back(to_pretty_json(p)), p) << p.name;
        // The result holds an optional patch, so success and presence are checked separately and
        // two dereferences reach the patch.
        const auto text = from_json_text(to_compact_json(p));
        ASSERT_TRUE(text && text->has_value()) << text.error();
        EXPECT_EQ(**text, p);
    }
    // The fixed seed makes a failure repeatable on the same standard library.
    sarnet::graph_json::testing::RandomPatches random(20261227);
    for (int n = 0; n < 400; ++n) {
        const GraphPatch p = random.patch();
        const std::string compact = to_compact_json(p);
        // The assertion ends the test at the first mismatch and prints the patch's text, instead
        // of repeating the failure for later patches.
        ASSERT_EQ(read_back(compact), p) << compact;
        ASSERT_EQ(read_back(to_pretty_json(p)), p) << compact;
        // Reading and writing again changes nothing.
        EXPECT_EQ(to_compact_json(read_back(compact)), compact);
    }
}

TEST(GraphJsonWrite, OnlySetPositionsAreWrittenAndStayAsTheyWere) {
    GraphPatch p;
    p.slots[0].x = -3.5;
    const std::string text = to_compact_json(p);
    EXPECT_NE(text.find(R"("x":-3.5)"), std::string::npos);
    EXPECT_EQ(text.find(R"("y")"), std::string::npos);
    const GraphPatch back = read_back(text);
    EXPECT_EQ(back.slots[0].x, -3.5);
    EXPECT_FALSE(back.slots[0].y);
    EXPECT_EQ(to_pretty_json(p).find("\"y\""), std::string::npos);
}

TEST(GraphJsonWrite, NumbersThatAreNotFiniteAreNullAndReadBackOnlyAsPositions) {
    GraphPatch positions;
    positions.slots[0].x = inf;
    positions.slots[0].y = std::nan("");
    const std::string text = to_compact_json(positions);
    // A position that is set but not finite keeps its key with null, whereas an unset one has no
    // key. Both read back as unset.
    EXPECT_NE(text.find(R"("x":null,"y":null)"), std::string::npos) << text;
    const GraphPatch back = read_back(text);
    EXPECT_FALSE(back.slots[0].x);
    EXPECT_FALSE(back.slots[0].y);

    GraphPatch gain;
    gain.slots[0].gain = -inf;
    const std::string g = to_compact_json(gain);
    const std::size_t at = g.find(R"("gain":null)");
    ASSERT_NE(at, std::string::npos) << g;
    EXPECT_EQ(from_json_bytes(g).error(),
              "invalid type: null, expected f64 at line 1 column " +
                  std::to_string(at + std::string(R"("gain":null)").size()));

    GraphPatch param;
    param.slots[0].params = {1.0, std::nan("")};
    EXPECT_NE(
        from_json_bytes(to_compact_json(param)).error().find("invalid type: null, expected f64"),
        std::string::npos);
    GraphPatch amount;
    amount.routes.push_back(Route{0, 0, RouteKind::Audio, 0, inf, Signal::Mix, false});
    EXPECT_NE(
        from_json_bytes(to_pretty_json(amount)).error().find("invalid type: null, expected f64"),
        std::string::npos);
}

TEST(GraphJsonWrite, ACloneIsIndependentOfItsSource) {
    const GraphPatch source = small_patch();
    GraphPatch copy = source.clone();
    EXPECT_EQ(copy, source);
    copy.name += " copy";
    copy.slots[0].params.push_back(1.0);
    copy.slots[0].params[0] = 0.5;
    copy.faces[0].name = "Other";
    copy.faces[0].targets.push_back(Mapping{});
    copy.faces[0].targets[0].max = 0.5;
    copy.routes[0].amount = 0.0;
    copy.slots.push_back(Slot::make(1, 2));
    // The source is compared with a freshly built patch, so a change that reached it through
    // storage shared with the copy would show.
    EXPECT_EQ(source, small_patch());
}
