/*
 * Writes a plug-in state record as JSON text or as a JSON tree, reads it back from either, and
 * moves values between records and live parameters. Both writers leave out non-finite floats and
 * replace bytes that are not UTF-8. Both readers feed events to one StateReader, which applies the
 * same record rules to text and tree. Reading is all or nothing: one event that does not fit gives
 * no state. serialize_object collects a record through saved_value, and apply_saved_value is the
 * way back for one parameter.
 */
#include "framework/params/plugin_state.hpp"

#include "framework/params/number_text.hpp"
#include "framework/text/utf8.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace quillory::framework {

using Json = nlohmann::json;
using text::valid_utf8;

// StateReader::key compares with the same four words, so a tag changed here must change there too,
// or written records no longer load.
std::string_view param_value_tag(ParamValue::Kind kind) noexcept {
    switch (kind) {
    case ParamValue::Kind::F32:
        return "f32";
    case ParamValue::Kind::I32:
        return "i32";
    case ParamValue::Kind::Bool:
        return "bool";
    case ParamValue::Kind::String:
        return "string";
    }
    return {};
}

// ---------------------------------------------------------------- writing

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Moves the UTF-8 sequence at the start of s to out; a byte that starts no
// valid sequence becomes U+FFFD.
void take_sequence(std::string& out, std::string_view& s) {
    // Expects s not to be empty. Length 0 marks an invalid start; one byte is then dropped, so the
    // caller's loop moves forward on bad input too.
    const size_t n = text::utf8_sequence_at(s).length;
    out.append(n == 0 ? kReplacement : s.substr(0, n));
    s.remove_prefix(n == 0 ? 1 : n);
}

// Takes an unsigned char because a signed one would make bytes from 0x80 on negative and so less
// than 0x20. U+007F needs no escape and goes through as it is.
bool needs_care(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    while (!s.empty()) {
        // Plain ASCII goes over in runs.
        size_t run = 0;
        while (run < s.size() && !needs_care(static_cast<unsigned char>(s[run]))) ++run;
        out.append(s.substr(0, run));
        s.remove_prefix(run);
        if (s.empty()) break;
        const auto c = static_cast<unsigned char>(s[0]);
        if (c >= 0x80) {
            take_sequence(out, s);
            // take_sequence has already moved s forward, so the remove_prefix(1) at the end of the
            // loop must not run as well.
            continue;
        }
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
        s.remove_prefix(1);
    }
    out.push_back('"');
}

// The float as a JSON number: its shortest text, and "-0.0" for negative
// zero so that the sign survives (a bare "-0" reads as the integer 0).
void append_json_f32(std::string& out, float v) {
    // Both zeros compare equal to 0.0f; the sign bit tells them apart.
    if (v == 0.0f && std::signbit(v)) {
        out.append("-0.0");
        return;
    }
    append_shortest(out, v);
}

// JSON has no form for infinity or NaN. Both writers skip such a parameter, so it is absent from
// the record and the rest stays readable.
bool writable(const ParamValue& v) {
    const float* f = v.if_f32();
    return f == nullptr || std::isfinite(*f);
}

} // namespace

std::string PluginState::serialize() const {
    std::string out;
    // An estimate to save reallocations; longer content still fits, since the string grows.
    out.reserve(64 + params.size() * 40 + fields.size() * 32);
    out.append("{\"version\":");
    append_json_string(out, version);
    out.append(",\"params\":{");
    bool first = true;
    for (const auto& [id, value] : params) {
        // Comes before the comma is written, so a skipped entry leaves no stray comma behind.
        if (!writable(value)) continue;
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, id);
        // The value becomes an object with one member named by its kind, such as {"f32":0.5}. The
        // tag needs no escaping, as it comes from the fixed set of words.
        out.append(":{\"");
        out.append(param_value_tag(value.kind()));
        out.append("\":");
        if (const float* f = value.if_f32()) {
            append_json_f32(out, *f);
        } else if (const int32_t* i = value.if_i32()) {
            // The longest value, -2147483648, has 11 characters, so the conversion cannot run out
            // of room.
            std::array<char, 16> buf{};
            const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), *i);
            out.append(buf.data(), r.ptr);
        } else if (const bool* b = value.if_bool()) {
            out.append(*b ? "true" : "false");
        } else {
            // The other three kinds were ruled out above, so the string pointer is used without a
            // check.
            append_json_string(out, *value.if_string());
        }
        out.push_back('}');
    }
    out.append("},\"fields\":{");
    // The fields object starts its own comma count.
    first = true;
    for (const auto& [key, text] : fields) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_json_string(out, text);
    }
    out.append("}}");
    return out;
}

nlohmann::json PluginState::serialize_json() const {
    Json params_json = Json::object();
    for (const auto& [id, value] : params) {
        if (!writable(value)) continue;
        Json entry;
        if (const float* f = value.if_f32()) {
            // The double nearest to the float's shortest text, so that the
            // tree prints as that text; the exact value where that double
            // would not come back to the same float.
            const std::string text = format_shortest(*f);
            double d = 0.0;
            // For 0.1f the text is "0.1" and d prints as 0.1; widening the float directly would
            // print 0.10000000149011612.
            std::from_chars(text.data(), text.data() + text.size(), d);
            // The sign is compared separately because -0.0 and 0.0 are equal.
            if (static_cast<float>(d) != *f || std::signbit(d) != std::signbit(*f)) {
                d = static_cast<double>(*f);
            }
            entry = d;
        } else if (const int32_t* i = value.if_i32()) {
            entry = *i;
        } else if (const bool* b = value.if_bool()) {
            entry = *b;
        } else {
            entry = valid_utf8(*value.if_string());
        }
        Json tagged = Json::object();
        tagged[std::string(param_value_tag(value.kind()))] = std::move(entry);
        // Ids that become equal through valid_utf8 share one member, and the later one in map
        // order stays.
        params_json[valid_utf8(id)] = std::move(tagged);
    }
    Json fields_json = Json::object();
    for (const auto& [key, text] : fields) fields_json[valid_utf8(key)] = valid_utf8(text);
    Json out = Json::object();
    out["version"] = valid_utf8(version);
    out["params"] = std::move(params_json);
    out["fields"] = std::move(fields_json);
    return out;
}

// ---------------------------------------------------------------- reading

namespace {

// Containers inside ignored members count towards this limit too.
constexpr size_t kMaxDepth = 128;

// Follows the reader's events with an explicit stack, so no input makes it
// recurse, and builds the record as it goes. Any event that does not fit
// the record ends the read.
class StateReader final : public nlohmann::json_sax<Json> {
  public:
    std::optional<PluginState> take() {
        // done_ is set when the record's own container closes complete. The state is moved out, so
        // take() is meant to be called once, after the last event.
        if (!done_) return std::nullopt;
        return std::move(state_);
    }

    // The value events store their value in a member and hand its kind to scalar(), which decides
    // from the current position whether it fits.
    bool null() override { return scalar(Scalar::Null); }
    bool boolean(bool v) override {
        bool_ = v;
        return scalar(Scalar::Bool);
    }
    bool number_integer(number_integer_t v) override {
        int_ = v;
        return scalar(Scalar::Int);
    }
    bool number_unsigned(number_unsigned_t v) override {
        uint_ = v;
        return scalar(Scalar::Unsigned);
    }
    bool number_float(number_float_t v, const string_t& raw) override {
        double_ = v;
        // This pointer and string_ refer to the reader's data and are used within the same event,
        // before scalar() returns.
        raw_ = &raw;
        return scalar(Scalar::Float);
    }
    bool string(string_t& v) override {
        string_ = &v;
        return scalar(Scalar::String);
    }
    // No place in the record takes binary data.
    bool binary(binary_t& /*v*/) override { return false; }

    bool start_object(std::size_t /*size*/) override { return open(true); }
    bool start_array(std::size_t /*size*/) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        // Inside an ignored value, names are not looked at, so repeated ones are accepted there.
        if (skip_depth_ > 0) return true;
        switch (top()) {
        case Frame::RecordObject:
            // Unknown names are recorded too. Repeated ids inside params or fields are treated
            // differently: put() lets the later one win.
            if (!seen_.insert(k).second) return false; // duplicate member
            // Remembers what the next value stands for; slot() returns it when that value starts.
            member_ = k == "version"  ? Slot::Version
                      : k == "params" ? Slot::ParamsMap
                      : k == "fields" ? Slot::FieldsMap
                                      : Slot::Skip;
            // Noted at the name, before its value is seen. A wrong value such as "params":null
            // still ends the read in scalar().
            if (member_ == Slot::ParamsMap) has_params_ = true;
            if (member_ == Slot::FieldsMap) has_fields_ = true;
            return true;
        case Frame::Params:
            // The id waits here until close() stores the finished value; the tag name read in
            // between does not touch id_.
            id_ = std::move(k);
            return true;
        case Frame::ParamValue:
            // {"f32":1,"i32":2} ends at the second name.
            if (has_tag_) return false; // exactly one member
            has_tag_ = true;
            if (k == "f32") {
                tag_ = ParamValue::Kind::F32;
            } else if (k == "i32") {
                tag_ = ParamValue::Kind::I32;
            } else if (k == "bool") {
                tag_ = ParamValue::Kind::Bool;
            } else if (k == "string") {
                tag_ = ParamValue::Kind::String;
            } else {
                return false;
            }
            return true;
        case Frame::Fields:
            id_ = std::move(k);
            return true;
        case Frame::None:
        case Frame::RecordArray:
            break;
        }
        return false;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // Frame says which container is open, Slot what the next value means, and Scalar which kind of
    // simple value has arrived.
    enum class Frame : uint8_t { None, RecordObject, RecordArray, Params, ParamValue, Fields };
    enum class Slot : uint8_t { Record, Version, ParamsMap, FieldsMap, Skip, Entry, Tagged, Field };
    enum class Scalar : uint8_t { Null, Bool, Int, Unsigned, Float, String };

    Frame top() const { return frames_n_ == 0 ? Frame::None : frames_[frames_n_ - 1]; }

    // What the value that starts now stands for, or nothing when no value
    // may come here.
    std::optional<Slot> slot() {
        // Has side effects: it advances array_index_ and sets has_value_, so open() and scalar()
        // call it once per value.
        switch (top()) {
        case Frame::None:
            // A second value after the complete record is refused.
            if (done_) return std::nullopt;
            return Slot::Record;
        case Frame::RecordObject:
            return member_;
        case Frame::RecordArray:
            // The array form goes by position: version, params, fields. A fourth element has no
            // meaning and ends the read.
            switch (array_index_++) {
            case 0:
                return Slot::Version;
            case 1:
                return Slot::ParamsMap;
            case 2:
                return Slot::FieldsMap;
            default:
                return std::nullopt;
            }
        case Frame::Params:
            return Slot::Entry;
        case Frame::ParamValue:
            // The value needs a tag before it, and one tag takes one value.
            if (!has_tag_ || has_value_) return std::nullopt;
            has_value_ = true;
            return Slot::Tagged;
        case Frame::Fields:
            return Slot::Field;
        }
        return std::nullopt;
    }

    // Does no bounds check. The deepest path is record, params, tagged value, three frames,
    // because a tagged value and a field accept no container. A new nested frame kind must keep
    // within the size of frames_.
    void push(Frame f) { frames_[frames_n_++] = f; }

    bool open(bool object) {
        // Counted before the skip test, so ignored containers are limited as well: the 128th level
        // opens, the 129th ends the read.
        if (++depth_ > kMaxDepth) return false;
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        const auto s = slot();
        if (!s) return false;
        switch (*s) {
        case Slot::Record:
            push(object ? Frame::RecordObject : Frame::RecordArray);
            return true;
        case Slot::ParamsMap:
            if (!object) return false;
            push(Frame::Params);
            return true;
        case Slot::FieldsMap:
            if (!object) return false;
            push(Frame::Fields);
            return true;
        case Slot::Entry:
            if (!object) return false;
            // The flags are shared by all entries, so they are cleared before the next one;
            // otherwise its tag would look like a second one.
            has_tag_ = has_value_ = false;
            push(Frame::ParamValue);
            return true;
        case Slot::Skip:
            // No frame is pushed. The depth returns to 0 when this container closes, and the
            // enclosing frame is on top again.
            skip_depth_ = 1;
            return true;
        case Slot::Version:
        case Slot::Tagged:
        case Slot::Field:
            break;
        }
        return false;
    }

    bool close() {
        // Balances the increment in open(), for ignored containers too.
        --depth_;
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        switch (top()) {
        case Frame::RecordObject:
            // The object form may lack a version, which then keeps its initial value; the two maps
            // are required, though they may be empty.
            if (!has_params_ || !has_fields_) return false;
            done_ = true;
            break;
        case Frame::RecordArray:
            // Catches arrays that are too short; longer ones have already failed in slot().
            if (array_index_ != 3) return false;
            done_ = true;
            break;
        case Frame::ParamValue:
            if (!has_value_) return false; // {} or a name without a value
            put(state_.params, std::move(id_), std::move(*value_));
            // A moved-from optional still holds an object, so it is emptied explicitly before the
            // next entry.
            value_.reset();
            break;
        case Frame::Params:
        case Frame::Fields:
            break;
        case Frame::None:
            return false;
        }
        // Reached after the checks above have passed, so the stack shrinks for accepted containers
        // alone.
        --frames_n_;
        return true;
    }

    // Records arrive in key order when this plug-in wrote them; appending at
    // the end keeps reading linear. A repeated key replaces the earlier one.
    template <typename Map, typename Value>
    static void put(Map& map, std::string key, Value&& value) {
        // The comparison is strict because emplace_hint would keep the old value of an equal key.
        // With "a", "b", "a" the third goes to insert_or_assign and replaces the first.
        if (map.empty() || map.rbegin()->first < key) {
            map.emplace_hint(map.end(), std::move(key), std::forward<Value>(value));
        } else {
            map.insert_or_assign(std::move(key), std::forward<Value>(value));
        }
    }

    bool scalar(Scalar kind) {
        if (skip_depth_ > 0) return true;
        const auto s = slot();
        if (!s) return false;
        switch (*s) {
        // An unknown member with a simple value, such as "extra":5, is dropped here without
        // opening a skipped level.
        case Slot::Skip:
            return true;
        case Slot::Version:
            if (kind != Scalar::String) return false;
            state_.version = std::move(*string_);
            return true;
        case Slot::Field:
            if (kind != Scalar::String) return false;
            put(state_.fields, std::move(id_), std::move(*string_));
            return true;
        case Slot::Tagged:
            // Held until the enclosing object closes, since a second member could still make the
            // entry invalid.
            value_ = tagged(kind);
            return value_.has_value();
        // These places need a container, so a bare 5 as the record or a number as a parameter
        // entry is refused.
        case Slot::Record:
        case Slot::ParamsMap:
        case Slot::FieldsMap:
        case Slot::Entry:
            break;
        }
        return false;
    }

    std::optional<ParamValue> tagged(Scalar kind) {
        switch (tag_) {
        case ParamValue::Kind::F32:
            if (const auto f = to_f32(kind)) return ParamValue::f32(*f);
            return std::nullopt;
        case ParamValue::Kind::I32:
            // The JSON parser reports negative whole numbers as signed and the others as unsigned,
            // so both kinds are checked against the range. 2147483648 is refused, and so is 1.0,
            // which arrives as a float.
            if (kind == Scalar::Int && int_ >= std::numeric_limits<int32_t>::min() &&
                int_ <= std::numeric_limits<int32_t>::max()) {
                return ParamValue::i32(static_cast<int32_t>(int_));
            }
            if (kind == Scalar::Unsigned && uint_ <= std::numeric_limits<int32_t>::max()) {
                return ParamValue::i32(static_cast<int32_t>(uint_));
            }
            return std::nullopt;
        case ParamValue::Kind::Bool:
            // Numbers are not taken as booleans: 1 under "bool" ends the read.
            if (kind == Scalar::Bool) return ParamValue::boolean(bool_);
            return std::nullopt;
        case ParamValue::Kind::String:
            if (kind == Scalar::String) return ParamValue::string(std::move(*string_));
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Any JSON number as the nearest 32-bit float. A fraction is converted
    // from its text directly: going through a 64-bit double first rounds
    // twice and misses the nearest float for some shortest texts. A number
    // beyond the float range does not fit the kind.
    std::optional<float> to_f32(Scalar kind) const {
        // One conversion from the 64-bit integer means one rounding.
        if (kind == Scalar::Int) return static_cast<float>(int_);
        if (kind == Scalar::Unsigned) return static_cast<float>(uint_);
        if (kind != Scalar::Float) return std::nullopt;
        // The raw text is empty when the events come from a tree, and the double is used then. The
        // size limit keeps the copy within its buffer.
        if (raw_ != nullptr && !raw_->empty() && raw_->size() < 512) {
            std::array<char, 512> text{};
            for (size_t i = 0; i < raw_->size(); ++i) {
                const char c = (*raw_)[i];
                // The reader writes the locale's decimal point into the raw
                // token; put the JSON one back.
                const bool plain =
                    (c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E';
                text[i] = plain ? c : '.';
            }
            float f = 0.0f;
            const auto r = std::from_chars(text.data(), text.data() + raw_->size(), f);
            // Text out of the float range goes on to the double below: 1e-50 becomes 0, and 1e39
            // is refused there.
            if (r.ec == std::errc{}) return f;
        }
        // Rounds to infinity from 2^128 - 2^103 on.
        constexpr double kOverflow = 340282356779733661637539395458142568448.0;
        // A double just below the limit still rounds to the largest float; at the limit itself the
        // tie goes to infinity.
        if (!std::isfinite(double_) || std::fabs(double_) >= kOverflow) return std::nullopt;
        return static_cast<float>(double_);
    }

    PluginState state_;
    // Holds the member names of the record object, not parameter ids or field keys.
    std::set<std::string> seen_;
    std::array<Frame, 4> frames_{};
    size_t frames_n_ = 0;
    size_t depth_ = 0;
    size_t skip_depth_ = 0;
    int array_index_ = 0;
    Slot member_ = Slot::Skip;
    bool has_params_ = false, has_fields_ = false, done_ = false;
    bool has_tag_ = false, has_value_ = false;
    ParamValue::Kind tag_ = ParamValue::Kind::F32;
    // Shared by parameter entries and fields, which cannot be open at the same time.
    std::string id_;
    std::optional<ParamValue> value_;
    // The current scalar event.
    bool bool_ = false;
    int64_t int_ = 0;
    uint64_t uint_ = 0;
    double double_ = 0.0;
    const std::string* raw_ = nullptr;
    std::string* string_ = nullptr;
};

// Replays a value tree as reader events. Recursion stops at the reader's
// depth limit, since the reader refuses the first container beyond it.
bool replay(const Json& j, StateReader& r) {
    switch (j.type()) {
    case Json::value_t::null:
        return r.null();
    case Json::value_t::boolean:
        return r.boolean(j.get<bool>());
    case Json::value_t::number_integer:
        return r.number_integer(j.get<int64_t>());
    case Json::value_t::number_unsigned:
        return r.number_unsigned(j.get<uint64_t>());
    case Json::value_t::number_float:
        // A tree keeps no number text, so the raw token is empty and to_f32 converts the double.
        // serialize_json chose its doubles so that this gives the same float back.
        return r.number_float(j.get<double>(), std::string());
    case Json::value_t::string: {
        std::string s = j.get<std::string>();
        // The event takes a string it may move from, so it gets a copy and the caller's tree stays
        // unchanged.
        return r.string(s);
    }
    case Json::value_t::object: {
        if (!r.start_object(j.size())) return false;
        for (const auto& [k, v] : j.items()) {
            std::string key = k;
            // Stops at the first refusal; the rest of the tree is not visited.
            if (!r.key(key) || !replay(v, r)) return false;
        }
        return r.end_object();
    }
    case Json::value_t::array: {
        if (!r.start_array(j.size())) return false;
        for (const auto& v : j) {
            if (!replay(v, r)) return false;
        }
        return r.end_array();
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return false;
}

} // namespace

std::optional<PluginState> deserialize_json(std::string_view bytes) {
    // The JSON reader would skip a byte order mark; the record allows only
    // white space around the value.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // An exception, for example from a failed allocation, also ends as no state and does not reach
    // the caller.
    try {
        StateReader reader;
        // In strict mode, text after the record's value makes the parse fail.
        if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader,
                             nlohmann::json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false)) {
            return std::nullopt;
        }
        return reader.take();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<PluginState> PluginState::deserialize(const nlohmann::json& value) {
    try {
        StateReader reader;
        // The same reader rules apply as for text, including the depth limit and the required
        // maps.
        if (!replay(value, reader)) return std::nullopt;
        return reader.take();
    } catch (...) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- live state

ParamValue saved_value(ParamPtr param) {
    if (const FloatParam* f = param.as_float()) return ParamValue::f32(f->value());
    if (const IntParam* i = param.as_int()) return ParamValue::i32(i->value());
    if (const BoolParam* b = param.as_bool()) return ParamValue::boolean(b->value());
    // The three other kinds have returned above, so the handle is an enum and the pointer is not
    // null.
    const EnumParamInner* e = param.as_enum();
    // An enum is saved by its text id when it has one and otherwise by its index.
    // apply_saved_value accepts both forms.
    if (const auto id = e->unmodulated_plain_id()) return ParamValue::string(std::string(*id));
    return ParamValue::i32(e->index());
}

bool apply_saved_value(ParamPtr param, const ParamValue& value) {
    if (FloatParam* f = param.as_float()) {
        const float* v = value.if_f32();
        // Kinds are not converted: an i32 is refused for a float parameter. A refused value leaves
        // the parameter as it was.
        if (v == nullptr || !std::isfinite(*v)) return false;
        f->set_plain_value(*v);
        return true;
    }
    if (IntParam* i = param.as_int()) {
        const int32_t* v = value.if_i32();
        if (v == nullptr) return false;
        i->set_plain_value(*v);
        return true;
    }
    if (BoolParam* b = param.as_bool()) {
        const bool* v = value.if_bool();
        if (v == nullptr) return false;
        b->set_plain_value(*v);
        return true;
    }
    EnumParamInner* e = param.as_enum();
    // An index is reported as applied without a range check here, while for an id the answer is
    // that of set_from_id.
    if (const int32_t* index = value.if_i32()) {
        e->set_plain_value(*index);
        return true;
    }
    if (const std::string* id = value.if_string()) return e->set_from_id(*id);
    return false;
}

PluginState serialize_object(const Params& tree, ParamIdList params) {
    PluginState state;
    state.version = std::string(kPluginStateVersion);
    // When an id is listed twice, the later parameter's value is kept.
    for (const auto& [id, param] : params) state.params.insert_or_assign(id, saved_value(param));
    state.fields = tree.serialize_fields();
    return state;
}

} // namespace quillory::framework
