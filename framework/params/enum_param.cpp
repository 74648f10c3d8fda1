/*
 * Maps a list of variants onto an integer parameter whose value is the index into names_ and, when
 * present, ids_. Ids select and report a variant, while names serve as display text and parsed
 * input. Lookups are linear searches, and a miss changes nothing.
 */
#include "framework/params/enum_param.hpp"

#include "framework/params/number_text.hpp"
#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cassert>

namespace quillory::framework {

namespace {

int32_t last_index(const std::vector<std::string>& names) {
    // The size becomes signed before the subtraction, so an empty list gives -1 and is raised to
    // 0; four names give 3.
    return std::max<int32_t>(static_cast<int32_t>(names.size()) - 1, 0);
}

} // namespace

// last_index(names) has to run before names is moved into names_. Members are built in the order
// the class declares them, so int_param_ must stay declared ahead of names_.
EnumParamInner::EnumParamInner(std::string name, int32_t default_index,
                               std::vector<std::string> names, std::vector<std::string> ids,
                               ParamFlags flags)
    : int_param_(std::move(name), default_index, IntRange::linear(0, last_index(names)),
                 IntParamOptions{}.with_flags(flags)),
      names_(std::move(names)), ids_(std::move(ids)) {
    // Ids come for every variant or for none.
    assert(ids_.empty() || ids_.size() == names_.size());
    // The assertion disappears in builds with NDEBUG. Dropping a list of the wrong length there
    // keeps every index into names_ valid for a non-empty ids_.
    if (ids_.size() != names_.size()) ids_.clear();
}

int32_t EnumParamInner::variant_index() const noexcept {
    // An empty list also gives 0, so callers check for emptiness before they use the result as an
    // index.
    return numeric::clamp(index(), 0, last_index(names_));
}

bool EnumParamInner::set_from_id(std::string_view id) noexcept {
    // With duplicate ids the first one wins. The result says that the id is known, even when its
    // variant was already selected.
    const auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it == ids_.end()) return false;
    int_param_.set_plain_value(static_cast<int32_t>(it - ids_.begin()));
    return true;
}

bool EnumParamInner::has_id(std::string_view id) const noexcept {
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

std::optional<std::string_view> EnumParamInner::unmodulated_plain_id() const noexcept {
    if (ids_.empty()) return std::nullopt;
    // The view points into ids_ and must not outlive this parameter.
    return ids_[static_cast<size_t>(variant_index())];
}

std::string EnumParamInner::normalized_value_to_string(float normalized,
                                                       bool /*include_unit*/) const {
    // The range still contains index 0 when there are no names, so the lookup below would read
    // past an empty list.
    if (names_.empty()) return {};
    return names_[static_cast<size_t>(int_param_.range().unnormalize(normalized))];
}

std::optional<float> EnumParamInner::string_to_normalized_value(std::string_view text) const {
    const std::string_view trimmed = trim_whitespace(text);
    // The trimmed text must equal a name exactly, letter case included: "low" does not find "Low".
    const auto it = std::find(names_.begin(), names_.end(), trimmed);
    if (it == names_.end()) return std::nullopt;
    return int_param_.range().normalize(static_cast<int32_t>(it - names_.begin()));
}

} // namespace quillory::framework
