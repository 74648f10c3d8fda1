/*
 * Passes calls on a handle to the parameter behind it, trying the kinds in turn. Enum handles
 * mostly share the integer route through integer(), but convert text through their own object. The
 * last branch of most methods uses its pointer unchecked, which holds because the kind is one of
 * four and the others were tried before. A boolean has the same plain and normalized scale, so
 * several methods answer for it directly.
 */
#include "framework/params/param_ptr.hpp"

#include "modules/numeric/numeric.hpp"

#include <cmath>

namespace quillory::framework {

// as_int() tests the handle's kind and gives null for an enum, so the integer inside an enum has
// to be fetched from the enum object.
IntParam* ParamPtr::integer() const noexcept {
    if (auto* e = as_enum()) return &e->int_param();
    return as_int();
}

const std::string& ParamPtr::name() const noexcept {
    if (auto* f = as_float()) return f->name();
    if (auto* b = as_bool()) return b->name();
    return integer()->name();
}

std::string_view ParamPtr::unit() const noexcept {
    if (auto* f = as_float()) return f->unit();
    // Uses as_int() and not integer(), so an enum falls through to the empty text.
    if (auto* i = as_int()) return i->unit();
    return {};
}

ParamFlags ParamPtr::flags() const noexcept {
    if (auto* f = as_float()) return f->flags();
    if (auto* b = as_bool()) return b->flags();
    return integer()->flags();
}

std::optional<int32_t> ParamPtr::step_count() const noexcept {
    switch (kind_) {
    case ParamKind::Float:
        return std::nullopt;
    case ParamKind::Bool:
        // One step separates the two values, off and on.
        return 1;
    case ParamKind::Int:
    case ParamKind::Enum:
        break;
    }
    return integer()->range().step_count();
}

float ParamPtr::preview_plain(float normalized) const noexcept {
    if (auto* f = as_float()) return f->preview_plain(normalized);
    // The value passes through unrounded: 0.3 stays 0.3.
    if (as_bool()) return normalized;
    return integer()->preview_plain(normalized);
}

float ParamPtr::preview_normalized(float plain) const noexcept {
    if (auto* f = as_float()) return f->preview_normalized(plain);
    if (as_bool()) return plain;
    return integer()->preview_normalized(plain);
}

// The const belongs to the handle; the parameter it points to does change.
bool ParamPtr::set_normalized_value(float normalized) const noexcept {
    if (auto* f = as_float()) return f->set_normalized_value(normalized);
    if (auto* b = as_bool()) return b->set_normalized_value(normalized);
    return integer()->set_normalized_value(normalized);
}

float ParamPtr::default_normalized_value() const noexcept {
    if (auto* f = as_float()) return f->default_normalized_value();
    if (auto* b = as_bool()) return b->default_normalized_value();
    return integer()->default_normalized_value();
}

float ParamPtr::modulated_normalized_value() const noexcept {
    if (auto* f = as_float()) return f->modulated_normalized_value();
    if (auto* b = as_bool()) return b->modulated_normalized_value();
    return integer()->modulated_normalized_value();
}

float ParamPtr::unmodulated_plain_value() const noexcept {
    if (auto* f = as_float()) return f->unmodulated_plain_value();
    if (auto* b = as_bool()) return b->value() ? 1.0f : 0.0f;
    // A float holds whole numbers exactly up to 16777216; beyond that the result may be rounded,
    // as 16777217 becomes 16777216.
    return static_cast<float>(integer()->unmodulated_plain_value());
}

float ParamPtr::previous_step(float from, bool finer) const noexcept {
    if (auto* f = as_float()) return f->previous_step(from, finer);
    // The step goes to off whatever the starting value; next_step goes to on in the same way.
    if (as_bool()) return 0.0f;
    // The integer kinds have no finer step, so that argument has no effect on them.
    return static_cast<float>(integer()->previous_step(numeric::saturating_cast<int32_t>(from)));
}

float ParamPtr::next_step(float from, bool finer) const noexcept {
    if (auto* f = as_float()) return f->next_step(from, finer);
    if (as_bool()) return 1.0f;
    return static_cast<float>(integer()->next_step(numeric::saturating_cast<int32_t>(from)));
}

std::string ParamPtr::normalized_value_to_string(float normalized, bool include_unit) const {
    if (auto* f = as_float()) return f->normalized_value_to_string(normalized, include_unit);
    if (auto* b = as_bool()) return b->normalized_value_to_string(normalized, include_unit);
    // The enum is asked directly; through integer() the text would come from the underlying
    // integer parameter instead.
    if (auto* e = as_enum()) return e->normalized_value_to_string(normalized, include_unit);
    return as_int()->normalized_value_to_string(normalized, include_unit);
}

std::optional<float> ParamPtr::string_to_normalized_value(std::string_view text) const {
    if (auto* f = as_float()) return f->string_to_normalized_value(text);
    if (auto* b = as_bool()) return b->string_to_normalized_value(text);
    // Has to match normalized_value_to_string in asking the enum itself, so that both directions
    // use the same object's text.
    if (auto* e = as_enum()) return e->string_to_normalized_value(text);
    return as_int()->string_to_normalized_value(text);
}

void ParamPtr::update_smoother(float sample_rate, bool reset) const noexcept {
    if (auto* f = as_float()) {
        f->update_smoother(sample_rate, reset);
    } else if (auto* i = integer()) {
        i->update_smoother(sample_rate, reset);
    }
}

} // namespace quillory::framework
