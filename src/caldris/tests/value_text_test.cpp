// Texts of Caldris slot values and text entry.

#include "src/caldris/value_text.hpp"

#include "modules/caldris-dsp/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace quillory::caldris {
namespace {

namespace params = ::caldris::params;

// The normalized value of a plain value of a slot.
double norm(std::uint32_t slot, double plain) {
    return params::row_of(slot)->normalized(plain);
}

TEST(CaldrisPlain, ExponentialAndChoiceRowsConvertAsTheTableSays) {
    params::Values v{};
    v[13] = 0.5;
    v[76] = 0.5;
    EXPECT_NEAR(params::plain(v, 13), std::sqrt(1000.0 * 18000.0), 1e-9);
    EXPECT_NEAR(params::plain(v, 13), 4242.64, 0.01);
    EXPECT_EQ(params::plain(v, 76), 2.0); // 1.5 rounds away from zero
}

TEST(CaldrisFormatValue, ShowsEachRowKindWithItsUnit) {
    struct Case {
        std::uint32_t slot;
        double normalized;
        const char* text;
    };
    const Case cases[] = {
        {12, 0.38, "38%"},                 // "Q: Interference"
        {10, 0.0, "65%"},                  // "Q: Space" 0.65
        {15, 1.0, "80%"},                  // "Q: Output" 0..0.8
        {13, norm(13, 6500.0), "6.5 kHz"}, // "Q: Damping"
        {13, 0.5, "4.2 kHz"},
        {33, norm(33, 0.7), "0.70 Hz"}, // "R: Motion"
        {32, 0.0, "800.00 Hz"},         // "R: Damping" at its minimum
        {11, norm(11, 3.6), "3.60 s"},  // "Q: Decay"
        {68, 0.5, "1.10 x"},            // "T: Motion speed"
        {68, 0.0, "0.10 x"},
        {68, 1.0, "12.00 x"},
        {67, 0.75, "-9 dB"},          // "T: Output"
        {67, norm(67, -0.3), "0 dB"}, // no "-0 dB"
        {75, norm(75, 0.0), "0 dB"},  // "T: Input" default
        {74, 0.1, "18 ms"},           // "T: Predelay"
        {0, 0.0, "Q"},
        {3, 0.5, "R"},
        {3, 1.0, "T"},
        {2, 2.0 / 6.0, "T"},
        {2, 4.0 / 6.0, "Removed"},
        {2, 1.0, "Removed"},
        {76, 0.0, "Prism"},
        {76, 1.0 / 3.0, "Orbit"},
        {76, 0.5, "Fold"},
        {76, 1.0, "Braid"},
        {1, 1.0, "On"},     // "Bypass"
        {38, 0.4, "Off"},   // "R: CNOT"
        {90, 1.0, "On"},    // "Clear tail"
        {161, 0.5, "1.00"}, // position: plain, two decimals
        {94, 0.0, "0.00"},
        {12, std::nan(""), "0%"}, // non-finite counts as 0
        {12, 7.0, "100%"},        // clamped
        {5, 0.5, "?"},            // no row
        {192, 0.5, "?"},
        {4000, 0.5, "?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_value(c.slot, c.normalized), c.text) << "slot " << c.slot;
    }
}

TEST(CaldrisParseValue, ReadsNumbersUnitsAndNames) {
    struct Case {
        std::uint32_t slot;
        const char* text;
        std::optional<double> normalized;
    };
    const Case cases[] = {
        {13, "6.5k", norm(13, 6500.0)},
        {13, "6500", norm(13, 6500.0)},
        {13, "6.5 kHz", norm(13, 6500.0)},
        {13, "6500 Hz", norm(13, 6500.0)},
        {13, "100000", 1.0}, // clamped to the range
        {13, "abc", std::nullopt},
        {13, "", std::nullopt},
        {13, "k", std::nullopt},
        {3, " r ", 0.5},
        {3, "T", 1.0},
        {3, "q", 0.0},
        {0, "R", 0.5},
        {2, "t", 2.0 / 6.0},
        {3, "x", std::nullopt},
        {3, "rr", std::nullopt},
        {76, "BRAID", 1.0},
        {76, "orbit", 1.0 / 3.0},
        {76, "Fold", 2.0 / 3.0},
        {76, "purple", std::nullopt},
        {1, "ON", 1.0},
        {1, "off", 0.0},
        {140, "On", 1.0},
        {1, "maybe", std::nullopt},
        {68, "0", std::nullopt}, // Motion speed must be positive
        {68, "-1", std::nullopt},
        {68, "0.05", 0.0}, // below 0.1 x: clamped
        {68, "1.2 x", std::log(12.0) / std::log(120.0)},
        {12, "38%", 0.38},
        {12, "38", 0.38},
        {12, "-5", 0.0},
        {67, "-9 dB", 0.75},
        {67, "-9dB", 0.75},
        {11, "3.6 s", norm(11, 3.6)},
        {74, "90ms", 0.5},
        {161, "2", 1.0},
        {12, "1e9999", std::nullopt}, // not finite
        {12, "nan", std::nullopt},
        {12, "1-2", std::nullopt}, // the run does not read
        {5, "1", std::nullopt},    // no row
        {200, "1", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> got = parse_value(c.slot, c.text);
        ASSERT_EQ(got.has_value(), c.normalized.has_value())
            << "slot " << c.slot << " text '" << c.text << "'";
        if (got) {
            EXPECT_NEAR(*got, *c.normalized, 1e-6) << "slot " << c.slot << " '" << c.text << "'";
        }
    }
}

// Every text the host is shown for a row reads back to a value with the
// same text (except "Removed", which names no engine).
TEST(CaldrisParseValue, ShownTextsReadBackToTheSameText) {
    for (const params::ParamDef& row : params::kParamTable) {
        for (const double v : {0.0, 0.1, 0.25, 0.5, 0.6, 0.75, 0.9, 1.0}) {
            const std::string text = format_value(row.slot, v);
            if (text == "Removed") continue;
            const std::optional<double> back = parse_value(row.slot, text);
            ASSERT_TRUE(back.has_value()) << row.name << " '" << text << "'";
            EXPECT_EQ(format_value(row.slot, *back), text) << row.name;
        }
    }
}

} // namespace
} // namespace quillory::caldris
