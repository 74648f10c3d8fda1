// Both layouts come from one walk over the patch: the compact one appends to
// a string, the pretty one hands every piece to the caller's writer and
// stops at its first error.

#include "src/sarnet/graph_json/graph_json.hpp"
#include "src/sarnet/graph_json/json_text.hpp"

#include <charconv>
#include <ostream>

namespace sarnet::graph_json {

namespace {

using dsp::graph::Face;
using dsp::graph::Mapping;
using dsp::graph::Route;
using dsp::graph::Slot;
using quillory::framework::files::Error;

// Indexed by half a byte, 0 to 15, when a control character is escaped.
constexpr char hex_digits[] = "0123456789abcdef";

// Appends the string between double quotes. Bytes that do not form UTF-8
// are written as U+FFFD, so the text always reads back.
void append_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t k = 0;
    while (k < s.size()) {
        const auto c = static_cast<unsigned char>(s[k]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // JSON allows no raw control characters in a string. Below 0x20 two hex digits are
                // enough after the fixed zeros: 0x1F splits into 1 and 15 and ends in "1f".
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex_digits[c >> 4];
                    out += hex_digits[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++k;
            continue;
        }
        // A length of 0 marks a malformed sequence. One byte is then replaced and skipped, so a
        // well-formed character right after a stray byte is still copied whole.
        const std::size_t n = detail::utf8_sequence_length(s, k);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++k;
        } else {
            out.append(s, k, n);
            k += n;
        }
    }
    out += '"';
}

// Value methods append to `buf_` and end in `piece()`, while `open`, `close` and `element` place
// brackets, commas and line breaks from `depth_` and `first_`. With a sink `buf_` holds just the
// text not yet handed over; without one it grows into the whole result. A Writer serves one patch,
// since nothing resets the text or the status.
class Writer {
  public:
    // `sink` is null for the compact layout, which collects the text in
    // `text()`.
    explicit Writer(const PieceWriter* sink) : sink_(sink) {}

    const std::string& text() const { return buf_; }
    const Status& status() const { return status_; }

    // Keys are picked by position from shared tables, so a table and the indices here must change
    // together: a reordered table would still compile and label values wrongly. The last closing
    // bracket is still in the buffer when the walk ends, hence the flush.
    void patch(const GraphPatch& p) {
        using detail::patch_keys;
        open('{');
        key(patch_keys[0]);
        unsigned_value(p.version);
        key(patch_keys[1]);
        string_value(p.name);
        key(patch_keys[2]);
        unsigned_value(p.layers);
        key(patch_keys[3]);
        list(p.slots, [this](const Slot& s) { slot(s); });
        key(patch_keys[4]);
        list(p.routes, [this](const Route& r) { route(r); });
        key(patch_keys[5]);
        list(p.faces, [this](const Face& f) { face(f); });
        close('}');
        flush();
    }

  private:
    void slot(const Slot& s) {
        using detail::slot_keys;
        open('{');
        key(slot_keys[0]);
        unsigned_value(s.id);
        key(slot_keys[1]);
        unsigned_value(s.engine);
        key(slot_keys[2]);
        list(s.params, [this](double v) { number_value(v); });
        key(slot_keys[3]);
        open('[');
        // The 16 seed bytes go out as four little-endian 32-bit words: bytes 1, 2, 0, 0 become 1 +
        // 2 * 256 = 513.
        for (std::size_t w = 0; w < 4; ++w) {
            element();
            std::uint32_t word = 0;
            for (std::size_t b = 0; b < 4; ++b) word |= std::uint32_t{s.seed[4 * w + b]} << (8 * b);
            unsigned_value(word);
        }
        close(']');
        key(slot_keys[4]);
        // Widening to an unsigned integer makes a step print as a number; appended as a byte it
        // would be a character.
        list(s.rhythm, [this](std::uint8_t v) { unsigned_value(v); });
        key(slot_keys[5]);
        number_value(s.gain);
        key(slot_keys[6]);
        number_value(s.pan);
        key(slot_keys[7]);
        bool_value(s.output);
        // The last two keys are left out when the slot has no value for them, while the keys
        // before them are always written.
        if (s.x) {
            key(slot_keys[8]);
            number_value(*s.x);
        }
        if (s.y) {
            key(slot_keys[9]);
            number_value(*s.y);
        }
        close('}');
    }

    void route(const Route& r) {
        using detail::route_keys;
        open('{');
        key(route_keys[0]);
        unsigned_value(r.from);
        key(route_keys[1]);
        unsigned_value(r.to);
        key(route_keys[2]);
        enum_value(detail::kind_texts, static_cast<std::size_t>(r.kind));
        key(route_keys[3]);
        unsigned_value(r.param);
        key(route_keys[4]);
        number_value(r.amount);
        key(route_keys[5]);
        enum_value(detail::signal_texts, static_cast<std::size_t>(r.source));
        key(route_keys[6]);
        bool_value(r.feedback);
        close('}');
    }

    void face(const Face& f) {
        using detail::face_keys;
        open('{');
        key(face_keys[0]);
        unsigned_value(f.index);
        key(face_keys[1]);
        string_value(f.name);
        key(face_keys[2]);
        number_value(f.value);
        key(face_keys[3]);
        list(f.targets, [this](const Mapping& m) { mapping(m); });
        close('}');
    }

    void mapping(const Mapping& m) {
        using detail::mapping_keys;
        open('{');
        key(mapping_keys[0]);
        unsigned_value(m.slot);
        key(mapping_keys[1]);
        unsigned_value(m.param);
        key(mapping_keys[2]);
        number_value(m.min);
        key(mapping_keys[3]);
        number_value(m.max);
        close('}');
    }

    // `each` writes one value and no separator, because `element()` has already put the comma and
    // line break in front of it.
    template <typename List, typename Each> void list(const List& items, Each each) {
        open('[');
        for (const auto& item : items) {
            element();
            each(item);
        }
        close(']');
    }

    template <typename Texts> void enum_value(const Texts& texts, std::size_t k) {
        // A value outside the enumeration cannot be read back; it is
        // written as the first one rather than as something unreadable.
        string_value(texts[k < texts.size() ? k : 0]);
    }

    // Structure. An array's or object's first member decides whether the
    // closing bracket goes on a line of its own ("[]" for an empty array).
    void open(char bracket) {
        buf_ += bracket;
        ++depth_;
        first_ = true;
    }

    // The depth drops before the line break so that the bracket lines up with the line that opened
    // it. Clearing `first_` afterwards tells the enclosing array or object that it now has a
    // member, so its next one gets a comma.
    void close(char bracket) {
        --depth_;
        if (!first_) newline();
        buf_ += bracket;
        first_ = false;
    }

    // The comma is written in front of a member instead of after it, so no trailing comma can
    // appear before a closing bracket.
    void element() {
        if (!first_) buf_ += ',';
        first_ = false;
        newline();
    }

    // The value that follows must be written without another `element()`, or a comma would land
    // between key and value. The name is not escaped, so the key tables must hold plain text
    // without quotes or backslashes.
    void key(std::string_view name) {
        element();
        buf_ += '"';
        buf_ += name;
        buf_ += sink_ ? "\": " : "\":";
        piece();
    }

    // Text so far is handed over first; the line break and two spaces per level then wait in the
    // buffer and travel with the next key, value or bracket.
    void newline() {
        if (!sink_) return;
        piece();
        buf_ += '\n';
        buf_.append(2 * depth_, ' ');
    }

    void unsigned_value(std::uint64_t v) {
        // The largest 64-bit value has 20 digits, so the conversion always fits. It adds no
        // terminating zero, which is why the end comes from `res.ptr`.
        char digits[24];
        const auto res = std::to_chars(digits, digits + sizeof digits, v);
        buf_.append(digits, res.ptr);
        piece();
    }
    void number_value(double v) {
        detail::append_json_number(buf_, v);
        piece();
    }
    void bool_value(bool v) {
        buf_ += v ? "true" : "false";
        piece();
    }
    void string_value(std::string_view s) {
        append_string(buf_, s);
        piece();
    }

    // Hands the text produced since the last piece to the caller's writer.
    void piece() {
        if (!sink_ || buf_.empty()) return;
        // After a failure the walk runs on, but further pieces are dropped, so the first error is
        // the one reported. The buffer is cleared either way, or old text would be sent again with
        // the next piece.
        if (status_.ok()) status_ = (*sink_)(buf_);
        buf_.clear();
    }
    void flush() { piece(); }

    // Not owned: the caller's writer has to outlive this object.
    const PieceWriter* sink_;
    std::string buf_;
    Status status_;
    std::size_t depth_ = 0;
    // True while the bracket opened last has no member yet.
    bool first_ = true;
};

} // namespace

std::string to_compact_json(const GraphPatch& patch) {
    Writer w(nullptr);
    w.patch(patch);
    return w.text();
}

// Without a patch the result is the JSON literal null, not an empty text, so it is still a valid
// JSON value.
std::string to_compact_json(const std::optional<GraphPatch>& patch) {
    return patch ? to_compact_json(*patch) : std::string("null");
}

// On an error the caller's writer may already have received the beginning of the text; nothing is
// taken back.
Status write_pretty_json(const GraphPatch& patch, const PieceWriter& write) {
    Writer w(&write);
    w.patch(patch);
    return w.status();
}

Status write_pretty_json(const GraphPatch& patch, std::ostream& out) {
    return write_pretty_json(patch, [&out](std::string_view piece) -> Status {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The stream is tested after every piece, so a failed write stops the output there. The
        // stream is not flushed here.
        if (!out) return Error{"Could not write the graph patch."};
        return {};
    });
}

// The collecting writer always reports success, so there is no status to pass on.
std::string to_pretty_json(const GraphPatch& patch) {
    std::string text;
    (void)write_pretty_json(patch, [&text](std::string_view piece) -> Status {
        text += piece;
        return {};
    });
    return text;
}

} // namespace sarnet::graph_json
