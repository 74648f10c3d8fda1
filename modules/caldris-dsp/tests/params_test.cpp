/*
 * Checks the parameter table, the conversions between normalized and plain values, and the binary
 * state blob that stores and restores a value array. Small writers assemble blobs byte by byte
 * without the encoder, so the decoder can be given old versions, wrong counts and damaged records.
 * Expected results start from default_values() or original_values(); the latter supplies the slots
 * that a version 4 blob leaves out. Slots appear as bare numbers, so a changed table row also
 * means revisiting the literals here.
 */
#include "modules/caldris-dsp/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace caldris::params;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Copies the bit pattern instead of converting the number, so a NaN reaches the decoder as a NaN.
void put_f64(Bytes& out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

struct Record {
    std::uint32_t slot;
    double value;
};

// Lays out a 12-byte header (magic, version, record count), then 12 bytes per record. Left at ~0u,
// `count` follows the records given; another value is written as it is, so a test can declare more
// records than it supplies.
Bytes blob(std::uint32_t version, const std::vector<Record>& records, std::uint32_t count = ~0u) {
    Bytes out = {'R', 'D', 'L', 'C'};
    put_u32(out, version);
    put_u32(out, count == ~0u ? static_cast<std::uint32_t>(records.size()) : count);
    for (const Record& r : records) {
        put_u32(out, r.slot);
        put_f64(out, r.value);
    }
    return out;
}

// The copy into a std::string makes EXPECT_EQ compare characters, and it outlives the temporary
// result.
std::string error_of(const Bytes& bytes) {
    return std::string(decode_state(bytes).error());
}

} // namespace

TEST(ParamTable, SlotIndexFindsEveryRowAndNothingElse) {
    int rows = 0;
    for (std::uint32_t s = 0; s < 200; ++s) {
        if (const ParamDef* row = row_of(s)) {
            EXPECT_EQ(row->slot, s);
            EXPECT_LE(row->min, row->max) << s;
            if (row->kind == ParamKind::Exponential) {
                EXPECT_GT(row->min, 0.0) << s;
            }
            ++rows;
        }
    }
    EXPECT_EQ(rows, 50);
    EXPECT_EQ(row_of(5), nullptr);
    EXPECT_EQ(row_of(500), nullptr);
}

TEST(ParamTable, PlainConversions) {
    const Values v = [] {
        Values x{};
        x[94] = 1.0;
        x[13] = 0.5;
        x[76] = 0.5;
        x[67] = std::nan("");
        x[33] = 7.0;
        x[11] = -1.0;
        return x;
    }();
    EXPECT_EQ(plain(v, 94), 4294967295.0);
    // Halfway along an exponential row is the geometric mean of its ends, not the average: 1000 *
    // sqrt(18) is about 4242.64, where a linear row would give 9500.
    EXPECT_NEAR(plain(v, 13), std::sqrt(1000.0 * 18000.0), 1e-9);
    EXPECT_NEAR(plain(v, 13), 4242.64, 0.01);
    EXPECT_EQ(plain(v, 76), 2.0);   // 1.5 rounds away from zero
    EXPECT_EQ(plain(v, 67), -36.0); // not a number counts as 0
    EXPECT_EQ(plain(v, 33), 30.0);  // clamped to 1
    EXPECT_EQ(plain(v, 11), 0.5);   // clamped to 0
    EXPECT_EQ(plain(v, 5), 0.0);    // no row
}

TEST(ParamTable, NormalizedInvertsPlainAndClamps) {
    for (const ParamDef& row : kParamTable) {
        const double p = row.plain(0.25);
        // Rounding loses the way back: on a row of whole numbers from 0 to 3, 0.25 gives 0.75,
        // rounds to 1 and returns as 1/3.
        if (!row.is_rounded()) {
            EXPECT_NEAR(row.normalized(p), 0.25, 1e-12) << row.name;
        }
        EXPECT_EQ(row.normalized(row.max + 1e6), 1.0) << row.name;
        EXPECT_EQ(row.normalized(row.min - 1e6), 0.0) << row.name;
        EXPECT_EQ(row.normalized(std::nan("")), 0.0) << row.name;
    }
}

TEST(ParamValues, StartSetsAreValidAndDifferWhereTheTableSays) {
    const Values d = default_values();
    const Values o = original_values();
    EXPECT_TRUE(valid_values(d));
    EXPECT_TRUE(valid_values(o));
    EXPECT_NEAR(plain(d, 30), 0.57, 1e-12);
    EXPECT_NEAR(plain(d, 14), 0.52, 1e-12);
    EXPECT_EQ(plain(d, 76), 2.0);
    EXPECT_EQ(plain(o, 11), 3.6);
    EXPECT_EQ(plain(d, 11), 12.0);
    EXPECT_EQ(plain(d, 94), 731.0);
    for (std::uint32_t s = 0; s < kSlotCount; ++s) {
        if (!row_of(s)) {
            EXPECT_EQ(d[s], 0.0) << s;
            EXPECT_EQ(o[s], 0.0) << s;
        }
    }
}

TEST(ParamValues, ValidityRejectsBadRowsAndOrders) {
    struct Case {
        std::uint32_t slot;
        double value;
        bool valid;
    };
    // Each case changes one slot of a valid set. Slot 5 has no row, so even 7.0 passes. 0.5 in
    // slot 160 is within range but makes the order R, R, T, and 0.0 in slot 162 makes it Q, R, Q:
    // the repeated realm is what fails. 0.3 in slot 161 is 0.6 on the scale of 0 to 2.
    const Case cases[] = {
        {14, std::nan(""), false}, {14, 1.5, false},  {14, -0.1, false}, {5, 7.0, true},
        {160, 0.5, false},         {162, 0.0, false}, {161, 0.3, true}, // rounds to R: the order
                                                                        // stays Q, R, T
    };
    for (const Case& c : cases) {
        Values v = default_values();
        v[c.slot] = c.value;
        EXPECT_EQ(valid_values(v), c.valid) << c.slot << " = " << c.value;
    }
}

TEST(StateBlob, DefaultsRoundTrip) {
    Values d = default_values();
    d[90] = 1.0; // a held command is never stored
    const Bytes bytes = encode_state(d);
    // The header and 50 records of 12 bytes: 12 + 600. The 0x32 below is that 50.
    ASSERT_EQ(bytes.size(), 612u);
    const std::uint8_t head[12] = {0x52, 0x44, 0x4C, 0x43, 4, 0, 0, 0, 0x32, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data(), head, 12), 0);
    const auto decoded = decode_state(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    d[90] = 0.0;
    for (std::uint32_t s = 0; s < kSlotCount; ++s) EXPECT_EQ(decoded.value()[s], d[s]) << s;
}

TEST(StateBlob, RejectsDamagedBlobsWithTheirTexts) {
    const Bytes good = encode_state(default_values());
    Bytes bad_magic = good;
    bad_magic[0] = 'X';
    // Slots 160 and 161 both name Q, so this blob is wrong twice; the expected text shows that the
    // NaN is reported ahead of the order.
    Bytes nan_then_bad = blob(4, {{10, std::nan("")}, {160, 0.0}, {161, 0.0}});
    Bytes big_count = blob(4, {}, 193);
    // Supplies all 193 declared records as zero bytes, 2328 bytes in total, so the count itself is
    // refused and not a missing tail.
    big_count.resize(12 + 12 * 193);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    };
    const Case cases[] = {
        {"short header", Bytes(good.begin(), good.begin() + 11), "truncated state"},
        {"611 bytes", Bytes(good.begin(), good.end() - 1), "truncated state"},
        {"magic", bad_magic, "unsupported state"},
        {"version 0", blob(0, {}), "unsupported state"},
        {"version 5", blob(5, {}), "unsupported state"},
        {"count 193", big_count, "unsupported state"},
        {"NaN record first", nan_then_bad, "nonfinite state"},
        {"order 0,0,1", blob(4, {{160, 0.0}, {161, 0.0}, {162, 0.5}}), "invalid parameter state"},
        {"legacy order repeats", blob(3, {{150, 0.0}, {151, 0.0}}), "invalid legacy order"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.error) << c.what;
}

TEST(StateBlob, RecordsAreClampedSkippedAndIgnored) {
    // In turn: a value above 1 is clamped, slots 500 and 5 have no row and are skipped, a command
    // is dropped, and 0.25 is taken as given.
    Bytes bytes = blob(4, {{14, 1.7}, {500, 0.3}, {5, 0.9}, {91, 1.0}, {11, 0.25}});
    bytes.push_back(0xAB); // trailing bytes are ignored
    const auto decoded = decode_state(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    Values expected = original_values();
    expected[14] = 1.0;
    expected[11] = 0.25;
    for (std::uint32_t s = 0; s < kSlotCount; ++s) EXPECT_EQ(decoded.value()[s], expected[s]) << s;
}

TEST(StateBlob, EmptyVersion4GivesTheTableDefaults) {
    const auto decoded = decode_state(blob(4, {}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value(), original_values());
}

TEST(StateBlob, MigratesOlderVersions) {
    struct Case {
        const char* what;
        Bytes bytes;
        // `engine` is checked against slots 3 and 0, `previous` against slot 2 and `mode` against
        // slot 158.
        double engine, previous, mode;
        double enabled[3];
        double order[3];
    };
    // Slot 2 numbers engines in sixths, with 0, 1/6 and 2/6 for Q, R and T, while slots 3 and 0
    // use 0, 0.5 and 1. In version 2, 4/6 matches no realm, so none is enabled and the engine
    // falls to 0. The version 3 order in slots 150 to 156 reads 3, 2, 4, 0, 5, 1, 6; without the
    // numbers above 2 that leaves 2, 0, 1, which is T, Q, R or {1.0, 0.0, 0.5}.
    const Case cases[] = {
        {"version 1, empty", blob(1, {}), 0.0, 0.0, 0.0, {1, 0, 0}, {0, 0.5, 1}},
        {"version 1, engine T", blob(1, {{0, 1.0}}), 1.0, 2.0 / 6, 0.0, {0, 0, 1}, {0, 0.5, 1}},
        {"version 2, removed engine",
         blob(2, {{2, 4.0 / 6}}),
         0.0,
         4.0 / 6,
         0.0,
         {0, 0, 0},
         {0, 0.5, 1}},
        {"version 2, slot 3 ignored",
         blob(2, {{2, 1.0 / 6}, {3, 1.0}}),
         0.5,
         1.0 / 6,
         0.0,
         {0, 1, 0},
         {0, 0.5, 1}},
        {"version 3, legacy order",
         blob(3, {{150, 3.0 / 6},
                  {151, 2.0 / 6},
                  {152, 4.0 / 6},
                  {153, 0.0},
                  {154, 5.0 / 6},
                  {155, 1.0 / 6},
                  {156, 1.0},
                  {2, 5.0 / 6},
                  {141, 0.0},
                  {158, 1.0}}),
         1.0,
         5.0 / 6,
         1.0,
         {1, 0, 1},
         {1.0, 0.0, 0.5}},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_state(c.bytes);
        ASSERT_TRUE(decoded) << c.what << ": " << decoded.error();
        const Values& v = decoded.value();
        EXPECT_EQ(v[3], c.engine) << c.what;
        EXPECT_EQ(v[0], c.engine) << c.what;
        EXPECT_DOUBLE_EQ(v[2], c.previous) << c.what;
        EXPECT_EQ(v[158], c.mode) << c.what;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(v[140 + k], c.enabled[k]) << c.what << " realm " << k;
            EXPECT_EQ(v[160 + k], c.order[k]) << c.what << " position " << k;
        }
        EXPECT_EQ(v[150], 0.0) << c.what; // legacy slots never reach the result
    }
}
