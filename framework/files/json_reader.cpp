/*
 * Turns JSON text into a value tree by letting the library's event parser drive a builder that
 * keeps its own stack of open containers. A value goes to the root, to the end of the open array
 * or under the last key seen; a container is also pushed, and its end event pops it. An event that
 * returns false stops the parser, and the text left in the builder becomes the returned error.
 */
#include "framework/files/json_reader.hpp"

#include "framework/files/file_io.hpp"

#include <string>
#include <utility>
#include <vector>

namespace quillory::framework::files {

namespace {

using Json = nlohmann::json;

// Builds the value tree from the parser's events: containers under
// construction on an explicit stack, refusing the first container beyond
// the depth limit.
class TreeBuilder final : public nlohmann::json_sax<Json> {
  public:
    explicit TreeBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

    Json take() { return std::move(root_); }
    const std::string& error() const { return error_; }

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t& /*raw*/) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& /*v*/) override { return false; }

    bool start_object(std::size_t /*size*/) override { return open(Json::object()); }
    bool start_array(std::size_t /*size*/) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // One key is enough for all levels: the value's event follows its key at once and uses it up,
    // so a nested object may overwrite it.
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& ex) override {
        // "[json.exception.parse_error.101] parse error at line 1, ..." without
        // the library's tag.
        std::string_view what = ex.what();
        if (what.starts_with('[')) {
            if (const auto end = what.find("] "); end != std::string_view::npos) {
                what.remove_prefix(end + 2);
            }
        }
        error_ = std::string(what);
        return false;
    }

  private:
    // Places a value where the parser is and returns where it went.
    Json* place(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // A repeated key finds the slot already filled and overwrites it, so a second container
        // starts out empty instead of merging with the first.
        Json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }

    bool put(Json&& v) {
        place(std::move(v));
        return true;
    }

    bool open(Json&& container) {
        // The stack holds the containers already open: with a limit of 128 the 128th sees 127 and
        // passes, the 129th sees 128 and is refused.
        if (stack_.size() >= max_depth_) {
            error_ = "parse error: nesting deeper than ";
            error_.append(std::to_string(max_depth_));
            error_.append(" levels");
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    std::size_t max_depth_;
    Json root_;
    // Pointers into root_. They stay valid because a parent gains elements only after the child
    // above it has been popped, so no array reallocates under an open child.
    std::vector<Json*> stack_;
    std::string key_;
    std::string error_;
};

} // namespace

Result<nlohmann::json> parse_json(std::string_view bytes, std::size_t max_depth) {
    // The library would skip a leading byte order mark silently, so it has to be caught before
    // parsing.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return Error{"parse error at line 1, column 1: a byte order mark is not allowed"};
    }
    try {
        TreeBuilder builder(max_depth);
        if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder, Json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false)) {
            std::string error = builder.error();
            if (error.empty()) error = "parse error";
            return Error{std::move(error)};
        }
        return builder.take();
    } catch (const std::exception& ex) {
        return Error{ex.what()};
    }
}

Result<nlohmann::json> read_json_file(const std::filesystem::path& path, std::size_t limit) {
    auto bytes = read_bounded(path, limit);
    if (!bytes) return Error{bytes.error()};
    return parse_json(*bytes);
}

} // namespace quillory::framework::files
