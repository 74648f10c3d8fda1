// The graph patch reader: a single pass over the bytes that checks the JSON
// syntax and the patch's form together, so every error can name the exact
// place where reading stopped.
//
// Positions follow one rule. An error about the token just read (a bad
// escape, a number of the wrong type, a record missing a key at its closing
// brace) stands at the last byte consumed; an error about a byte that does
// not fit where it stands (a stray character, a missing comma) stands at
// that byte.

#include "framework/text/utf8.hpp"
#include "src/sarnet/graph_json/graph_json.hpp"
#include "src/sarnet/graph_json/json_text.hpp"

#include <algorithm>
#include <bitset>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <system_error>

namespace sarnet::graph_json {

namespace {

using dsp::Signal;
using dsp::graph::Face;
using dsp::graph::Mapping;
using dsp::graph::Route;
using dsp::graph::RouteKind;
using dsp::graph::Slot;
using quillory::framework::files::Error;

// The first error ends the read: it unwinds to the entry point.
struct Failure {
    std::string message;
    // Bytes consumed at the place the error names.
    std::size_t at;
};

// A JSON number as read: an integer that fits 64 bits keeps its sign and
// value, anything else is a float.
struct Number {
    enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

// How a record is read: its name in messages, its keys in order and which
// of them must be present.
struct RecordForm {
    std::string_view name;
    std::span<const std::string_view> keys;
    std::bitset<16> required;
};

constexpr std::size_t max_depth = 128;

class Reader {
  public:
    explicit Reader(std::string_view in) : in_(in) {}

    // A graph patch, then nothing but white space.
    GraphPatch patch_document() {
        GraphPatch p = read_patch();
        end();
        return p;
    }

    // "null" or a graph patch, then nothing but white space.
    std::optional<GraphPatch> optional_patch_document() {
        if (peek_value() == 'n') {
            ++i_;
            ident("ull");
            end();
            return std::nullopt;
        }
        return patch_document();
    }

    static std::string position_text(std::string_view in, std::size_t at) {
        const std::string_view before = in.substr(0, at);
        const std::size_t line_start = before.rfind('\n') + 1; // npos + 1 == 0
        const auto line = 1 + std::count(before.begin(), before.begin() + line_start, '\n');
        return " at line " + std::to_string(line) + " column " + std::to_string(at - line_start);
    }

  private:
    // ---- Bytes and errors

    [[noreturn]] void fail(std::string message) const { throw Failure{std::move(message), i_}; }
    // At the byte that was looked at but not taken.
    [[noreturn]] void fail_at_peek(std::string message) const {
        throw Failure{std::move(message), std::min(in_.size(), i_ + 1)};
    }

    bool at_end() const { return i_ >= in_.size(); }
    char peek() const { return in_[i_]; }

    // Skips white space; the next byte, or 0 at the end.
    char skip_space() {
        while (i_ < in_.size()) {
            const char c = in_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            ++i_;
        }
        return 0;
    }

    // The first byte of a value, after white space; the end of the text is
    // an error.
    char peek_value() {
        const char c = skip_space();
        if (at_end()) fail_at_peek("EOF while parsing a value");
        return c;
    }

    void ident(std::string_view rest) {
        for (const char want : rest) {
            if (at_end()) fail("EOF while parsing a value");
            if (in_[i_++] != want) fail("expected ident");
        }
    }

    void end() {
        skip_space();
        if (!at_end()) fail_at_peek("trailing characters");
    }

    void enter() {
        if (++depth_ >= max_depth) fail_at_peek("recursion limit exceeded");
    }
    void leave() { --depth_; }

    // ---- Arrays and objects

    // Walks the elements of an array whose "[" was taken.
    class Elements {
      public:
        // Whether another element follows; at true the reader stands before it.
        bool next(Reader& r) {
            char c = r.skip_space();
            if (r.at_end()) r.fail_at_peek("EOF while parsing a list");
            if (c == ']') return false;
            if (!first_) {
                if (c != ',') r.fail_at_peek("expected `,` or `]`");
                ++r.i_;
                c = r.skip_space();
                if (r.at_end()) r.fail_at_peek("EOF while parsing a value");
                if (c == ']') r.fail_at_peek("trailing comma");
            }
            first_ = false;
            return true;
        }

      private:
        bool first_ = true;
    };

    // Takes the "]" of an array after its last wanted element.
    void end_array() {
        const char c = skip_space();
        if (at_end()) fail_at_peek("EOF while parsing a list");
        if (c == ']') {
            ++i_;
            leave();
            return;
        }
        if (c == ',') {
            ++i_;
            if (skip_space() == ']') fail_at_peek("trailing comma");
        }
        fail_at_peek("trailing characters");
    }

    // Walks the members of an object whose "{" was taken.
    class Members {
      public:
        // The next key with its ":" taken, or false at the closing brace
        // (which is left in place).
        bool next(Reader& r, std::string& key) {
            char c = r.skip_space();
            if (r.at_end()) r.fail_at_peek("EOF while parsing an object");
            if (c == '}') return false;
            if (!first_) {
                if (c != ',') r.fail_at_peek("expected `,` or `}`");
                ++r.i_;
                c = r.skip_space();
                if (r.at_end()) r.fail_at_peek("EOF while parsing a value");
                if (c == '}') r.fail_at_peek("trailing comma");
            }
            first_ = false;
            if (c != '"') r.fail_at_peek("key must be a string");
            ++r.i_;
            r.string_body(key);
            return true;
        }

      private:
        bool first_ = true;
    };

    void colon() {
        const char c = skip_space();
        if (at_end()) fail_at_peek("EOF while parsing an object");
        if (c != ':') fail_at_peek("expected `:`");
        ++i_;
    }

    // ---- Strings

    // The rest of a string whose opening quote was taken, unescaped into
    // `out`; the result must be UTF-8.
    void string_body(std::string& out) {
        out.clear();
        bool ascii = true;
        for (;;) {
            const std::size_t start = i_;
            while (i_ < in_.size()) {
                const auto c = static_cast<unsigned char>(in_[i_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ascii = ascii && c < 0x80;
                ++i_;
            }
            out.append(in_, start, i_ - start);
            if (at_end()) fail("EOF while parsing a string");
            const char c = in_[i_++];
            if (c == '"') break;
            if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
            escape(out);
        }
        if (!ascii) {
            for (std::size_t k = 0; k < out.size();) {
                const std::size_t n = detail::utf8_sequence_length(out, k);
                if (n == 0) fail("invalid unicode code point");
                k += n;
            }
        }
    }

    void escape(std::string& out) {
        if (at_end()) fail("EOF while parsing a string");
        switch (in_[i_++]) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u':
            unicode_escape(out);
            break;
        default:
            fail("invalid escape");
        }
    }

    unsigned hex4() {
        if (in_.size() - i_ < 4) {
            i_ = in_.size();
            fail("EOF while parsing a string");
        }
        unsigned n = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = in_[i_++];
            unsigned v = 0;
            if (c >= '0' && c <= '9') {
                v = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v = static_cast<unsigned>(c - 'A' + 10);
            } else {
                fail("invalid escape");
            }
            n = n * 16 + v;
        }
        return n;
    }

    void unicode_escape(std::string& out) {
        unsigned cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (at_end()) fail("EOF while parsing a string");
            if (in_[i_++] != '\\') fail("unexpected end of hex escape");
            if (at_end()) fail("EOF while parsing a string");
            if (in_[i_++] != 'u') fail("unexpected end of hex escape");
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        quillory::framework::text::append_utf8(out, cp);
    }

    // ---- Numbers

    bool digit_next() const { return i_ < in_.size() && in_[i_] >= '0' && in_[i_] <= '9'; }

    // A number starting at the reader ("-" or a digit). Skipped numbers
    // (`evaluate` false) are checked for their syntax only.
    Number number(bool evaluate = true) {
        const std::size_t start = i_;
        const bool negative = in_[i_] == '-';
        if (negative) ++i_;
        if (at_end()) fail("EOF while parsing a value");
        const char first = in_[i_++];
        std::uint64_t magnitude = 0;
        bool overflow = false;
        if (first == '0') {
            if (digit_next()) fail_at_peek("invalid number");
        } else if (first >= '1' && first <= '9') {
            magnitude = static_cast<std::uint64_t>(first - '0');
            while (digit_next()) {
                const auto d = static_cast<std::uint64_t>(in_[i_++] - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                    overflow = true;
                magnitude = magnitude * 10 + d;
            }
        } else {
            fail("invalid number");
        }
        bool is_float = overflow;
        if (i_ < in_.size() && in_[i_] == '.') {
            ++i_;
            if (!digit_next())
                fail_at_peek(at_end() ? "EOF while parsing a value" : "invalid number");
            while (digit_next()) ++i_;
            is_float = true;
        }
        if (i_ < in_.size() && (in_[i_] == 'e' || in_[i_] == 'E')) {
            ++i_;
            if (i_ < in_.size() && (in_[i_] == '+' || in_[i_] == '-')) ++i_;
            if (at_end()) fail("EOF while parsing a value");
            if (!digit_next()) {
                ++i_;
                fail("invalid number");
            }
            while (digit_next()) ++i_;
            is_float = true;
        }
        Number n;
        if (!evaluate) return n;
        if (!is_float) {
            if (!negative) {
                n.u = magnitude;
                return n;
            }
            // "-0" has no integer form of its own: it is the float -0.0.
            if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
                n.kind = Number::Kind::Negative;
                n.i = static_cast<std::int64_t>(0 - magnitude);
                return n;
            }
        }
        n.kind = Number::Kind::Float;
        n.f = to_double(in_.substr(start, i_ - start));
        return n;
    }

    // The nearest double of a well-formed JSON number; a value beyond the
    // double range fails, one below it is zero.
    double to_double(std::string_view text) const {
        double v = 0.0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
        if (res.ec != std::errc::result_out_of_range) return v;
        // Out of range either way: tell overflow from underflow by the
        // power of ten of the first significant digit.
        const bool negative = text.front() == '-';
        std::size_t k = negative ? 1 : 0;
        long long magnitude = 0;
        bool significant = false;
        bool before_point = true;
        for (; k < text.size() && text[k] != 'e' && text[k] != 'E'; ++k) {
            if (text[k] == '.') {
                before_point = false;
                continue;
            }
            if (text[k] != '0') significant = true;
            // Digits before the point raise the power, leading zeros after
            // it lower it.
            if (before_point && significant) ++magnitude;
            if (!before_point && !significant) --magnitude;
        }
        if (k < text.size()) {
            long long e = 0;
            std::size_t j = k + 1;
            const bool e_negative = text[j] == '-';
            if (text[j] == '+' || text[j] == '-') ++j;
            for (; j < text.size(); ++j)
                e = std::min(e * 10 + (text[j] - '0'), 1'000'000'000'000LL);
            magnitude += e_negative ? -e : e;
        }
        if (significant && magnitude > 0) fail("number out of range");
        return negative ? -0.0 : 0.0;
    }

    // ---- Values of the wrong type

    // Reads the value at the reader and fails with "invalid type", naming
    // what was found and what `expected` wanted.
    [[noreturn]] void invalid_type(std::string_view expected) {
        std::string found;
        const char c = at_end() ? '\0' : peek();
        if (c == 'n') {
            ++i_;
            ident("ull");
            found = "null";
        } else if (c == 't') {
            ++i_;
            ident("rue");
            found = "boolean `true`";
        } else if (c == 'f') {
            ++i_;
            ident("alse");
            found = "boolean `false`";
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            found = number_text(number());
        } else if (c == '"') {
            ++i_;
            std::string s;
            string_body(s);
            found = "string " + quoted(s);
        } else if (c == '[') {
            found = "sequence";
        } else if (c == '{') {
            found = "map";
        } else {
            fail_at_peek("expected value");
        }
        fail("invalid type: " + found + ", expected " + std::string(expected));
    }

    static std::string number_text(const Number& n) {
        switch (n.kind) {
        case Number::Kind::Unsigned:
            return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::Negative:
            return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::Float:
            break;
        }
        return "floating point `" + detail::plain_number(n.f) + "`";
    }

    // A found string as messages show it: between double quotes, with
    // quotes, backslashes and control characters escaped.
    static std::string quoted(std::string_view s) {
        std::string out = "\"";
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    const char* hex = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 15];
                    out += '}';
                } else {
                    out += ch;
                }
            }
        }
        return out + "\"";
    }

    // ---- Typed values

    std::uint64_t unsigned_value(std::uint64_t max, std::string_view expected) {
        const char c = peek_value();
        if (c != '-' && (c < '0' || c > '9')) invalid_type(expected);
        const Number n = number();
        if (n.kind == Number::Kind::Float)
            fail("invalid type: " + number_text(n) + ", expected " + std::string(expected));
        if (n.kind == Number::Kind::Negative || n.u > max) {
            fail("invalid value: " + number_text(n) + ", expected " + std::string(expected));
        }
        return n.u;
    }

    std::uint64_t u64() { return unsigned_value(std::numeric_limits<std::uint64_t>::max(), "u64"); }
    std::uint32_t u32() {
        return static_cast<std::uint32_t>(
            unsigned_value(std::numeric_limits<std::uint32_t>::max(), "u32"));
    }
    std::uint8_t u8() {
        return static_cast<std::uint8_t>(
            unsigned_value(std::numeric_limits<std::uint8_t>::max(), "u8"));
    }

    double f64() {
        const char c = peek_value();
        if (c != '-' && (c < '0' || c > '9')) invalid_type("f64");
        const Number n = number();
        switch (n.kind) {
        case Number::Kind::Unsigned:
            return static_cast<double>(n.u);
        case Number::Kind::Negative:
            return static_cast<double>(n.i);
        case Number::Kind::Float:
            break;
        }
        return n.f;
    }

    // A number, or null for none.
    std::optional<double> optional_f64() {
        if (peek_value() == 'n') {
            ++i_;
            ident("ull");
            return std::nullopt;
        }
        return f64();
    }

    bool boolean() {
        const char c = peek_value();
        if (c == 't' || c == 'f') {
            ++i_;
            ident(c == 't' ? "rue" : "alse");
            return c == 't';
        }
        invalid_type("a boolean");
    }

    void string(std::string& out) {
        if (peek_value() != '"') invalid_type("a string");
        ++i_;
        string_body(out);
    }

    // An array of any length; `each` reads one element.
    template <typename Each> void sequence(Each each) {
        if (peek_value() != '[') invalid_type("a sequence");
        enter();
        ++i_;
        Elements e;
        while (e.next(*this)) each();
        end_array();
    }

    // An array of exactly `n` elements.
    template <typename Each> void fixed_array(std::size_t n, Each each) {
        const auto expected = [n] { return "an array of length " + std::to_string(n); };
        if (peek_value() != '[') invalid_type(expected());
        enter();
        ++i_;
        Elements e;
        for (std::size_t k = 0; k < n; ++k) {
            if (!e.next(*this)) {
                ++i_; // the "]"
                fail("invalid length " + std::to_string(k) + ", expected " + expected());
            }
            each(k);
        }
        end_array();
    }

    // One of `texts`, as the text itself or as an object holding only that
    // text as its key with the value null.
    template <typename Texts> std::size_t variant(const Texts& texts) {
        const char c = peek_value();
        if (c == '"') return variant_name(texts);
        if (c != '{') fail_at_peek("expected value");
        enter();
        ++i_;
        if (peek_value() != '"') invalid_type("variant identifier");
        const std::size_t k = variant_name(texts);
        colon();
        if (peek_value() != 'n') invalid_type("unit");
        ++i_;
        ident("ull");
        const char close = skip_space();
        if (at_end()) fail("EOF while parsing an object");
        if (close != '}') fail("expected value");
        ++i_;
        leave();
        return k;
    }

    template <typename Texts> std::size_t variant_name(const Texts& texts) {
        ++i_;
        string_body(scratch_);
        for (std::size_t k = 0; k < texts.size(); ++k) {
            if (scratch_ == texts[k]) return k;
        }
        std::string message = "unknown variant `" + scratch_ + "`, expected one of ";
        for (std::size_t k = 0; k < texts.size(); ++k) {
            if (k) message += ", ";
            message += '`';
            message += texts[k];
            message += '`';
        }
        fail(std::move(message));
    }

    // Any well-formed value, dropped.
    void skip_value() {
        const char c = peek_value();
        switch (c) {
        case 'n':
            ++i_;
            ident("ull");
            return;
        case 't':
            ++i_;
            ident("rue");
            return;
        case 'f':
            ++i_;
            ident("alse");
            return;
        case '"':
            ++i_;
            string_body(scratch_);
            return;
        case '[': {
            enter();
            ++i_;
            Elements e;
            while (e.next(*this)) skip_value();
            end_array();
            return;
        }
        case '{': {
            enter();
            ++i_;
            Members m;
            while (m.next(*this, scratch_)) {
                colon();
                skip_value();
            }
            ++i_;
            leave();
            return;
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                number(false);
                return;
            }
            fail_at_peek("expected value");
        }
    }

    // ---- Records

    // Reads a record as an object or as an array of its values in key
    // order; `field(k)` reads the value of key k. Keys not read keep the
    // record's values as the caller set them.
    template <typename Field> void record(const RecordForm& form, Field field) {
        const char c = peek_value();
        if (c == '[') {
            enter();
            ++i_;
            Elements e;
            for (std::size_t k = 0; k < form.keys.size(); ++k) {
                if (e.next(*this)) {
                    field(k);
                    continue;
                }
                for (std::size_t rest = k; rest < form.keys.size(); ++rest) {
                    if (form.required[rest]) {
                        ++i_; // the "]"
                        fail("invalid length " + std::to_string(rest) + ", expected " +
                             std::string(form.name) + " with " + std::to_string(form.keys.size()) +
                             " elements");
                    }
                }
                break;
            }
            end_array();
            return;
        }
        if (c != '{') invalid_type(form.name);
        enter();
        ++i_;
        Members m;
        std::bitset<16> seen;
        std::string key;
        while (m.next(*this, key)) {
            const auto known = std::find(form.keys.begin(), form.keys.end(), key);
            if (known == form.keys.end()) {
                colon();
                skip_value();
                continue;
            }
            const auto k = static_cast<std::size_t>(known - form.keys.begin());
            if (seen[k]) {
                // The error stands after the key and the white space
                // behind it.
                if (skip_space() == '}') ++i_;
                fail("duplicate field `" + key + "`");
            }
            seen[k] = true;
            colon();
            field(k);
        }
        ++i_; // the "}"
        for (std::size_t k = 0; k < form.keys.size(); ++k) {
            if (form.required[k] && !seen[k]) {
                fail("missing field `" + std::string(form.keys[k]) + "`");
            }
        }
        leave();
    }

    static constexpr RecordForm patch_form{"struct GraphPatch", detail::patch_keys, 0b001000};
    static constexpr RecordForm slot_form{"struct Slot", detail::slot_keys, 0b11};
    static constexpr RecordForm route_form{"struct Route", detail::route_keys, 0b111};
    static constexpr RecordForm face_form{"struct Face", detail::face_keys, 0b1};
    static constexpr RecordForm mapping_form{"struct Mapping", detail::mapping_keys, 0b11};

    GraphPatch read_patch() {
        // The values of missing keys; they differ from the default graph.
        GraphPatch p;
        p.name.clear();
        p.slots.clear();
        record(patch_form, [&](std::size_t k) {
            switch (k) {
            case 0:
                p.version = u32();
                break;
            case 1:
                string(p.name);
                break;
            case 2:
                p.layers = u64();
                break;
            case 3:
                sequence([&] { p.slots.push_back(read_slot()); });
                break;
            case 4:
                sequence([&] { p.routes.push_back(read_route()); });
                break;
            default:
                sequence([&] { p.faces.push_back(read_face()); });
                break;
            }
        });
        return p;
    }

    Slot read_slot() {
        Slot s;
        record(slot_form, [&](std::size_t k) {
            switch (k) {
            case 0:
                s.id = u64();
                break;
            case 1:
                s.engine = u64();
                break;
            case 2:
                sequence([&] { s.params.push_back(f64()); });
                break;
            case 3:
                fixed_array(4, [&](std::size_t w) {
                    const std::uint32_t word = u32();
                    for (std::size_t b = 0; b < 4; ++b) {
                        s.seed[4 * w + b] = static_cast<std::uint8_t>(word >> (8 * b));
                    }
                });
                break;
            case 4:
                fixed_array(16, [&](std::size_t step) { s.rhythm[step] = u8(); });
                break;
            case 5:
                s.gain = f64();
                break;
            case 6:
                s.pan = f64();
                break;
            case 7:
                s.output = boolean();
                break;
            case 8:
                s.x = optional_f64();
                break;
            default:
                s.y = optional_f64();
                break;
            }
        });
        return s;
    }

    Route read_route() {
        Route r;
        record(route_form, [&](std::size_t k) {
            switch (k) {
            case 0:
                r.from = u64();
                break;
            case 1:
                r.to = u64();
                break;
            case 2:
                r.kind = static_cast<RouteKind>(variant(detail::kind_texts));
                break;
            case 3:
                r.param = u64();
                break;
            case 4:
                r.amount = f64();
                break;
            case 5:
                r.source = static_cast<Signal>(variant(detail::signal_texts));
                break;
            default:
                r.feedback = boolean();
                break;
            }
        });
        return r;
    }

    Face read_face() {
        Face f;
        record(face_form, [&](std::size_t k) {
            switch (k) {
            case 0:
                f.index = u64();
                break;
            case 1:
                string(f.name);
                break;
            case 2:
                f.value = f64();
                break;
            default:
                sequence([&] { f.targets.push_back(read_mapping()); });
                break;
            }
        });
        return f;
    }

    Mapping read_mapping() {
        Mapping m;
        record(mapping_form, [&](std::size_t k) {
            switch (k) {
            case 0:
                m.slot = u64();
                break;
            case 1:
                m.param = u64();
                break;
            case 2:
                m.min = f64();
                break;
            default:
                m.max = f64();
                break;
            }
        });
        return m;
    }

    std::string_view in_;
    std::size_t i_ = 0;
    std::size_t depth_ = 0;
    std::string scratch_;
};

Error read_error(std::string_view in, const Failure& f) {
    return Error{f.message + Reader::position_text(in, f.at)};
}

} // namespace

Result<std::optional<GraphPatch>> from_json_text(std::string_view text) {
    try {
        return Reader(text).optional_patch_document();
    } catch (const Failure& f) {
        return read_error(text, f);
    }
}

Result<GraphPatch> from_json_bytes(std::string_view bytes) {
    try {
        return Reader(bytes).patch_document();
    } catch (const Failure& f) {
        return read_error(bytes, f);
    }
}

} // namespace sarnet::graph_json
