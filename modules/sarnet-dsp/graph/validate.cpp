// Validation of a graph patch and its render order. The rules run in a
// fixed order and the first failure is reported; nothing is repaired.

#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <array>
#include <cmath>

namespace sarnet::dsp::graph {

namespace {

// Checks a graph patch and works out its render order in one pass, stopping at the first broken
// rule. Slots are checked first, then faces, then cables, because the later checks look slots up
// in the table that the first loop fills. Cables without feedback become ordering constraints, and
// the final loop places the slots by them. A failure carries its text and an empty slot list.
bool within(double v, double lo, double hi) noexcept {
    return v >= lo && v <= hi;
} // NaN fails

std::size_t row_count(std::uint64_t engine) noexcept {
    const std::optional<Engine> e = Engine::from_index(engine);
    return e ? spec_table(*e).size() : 0;
}

bool mixer_valid(const Slot& s) noexcept {
    if (!within(s.gain, 0.0, 2.0) || !within(s.pan, -1.0, 1.0)) return false;
    for (std::uint8_t step : s.rhythm) {
        if (step > 2) return false;
    }
    if (s.x && !within(*s.x, 0.0, 1.0)) return false;
    if (s.y && !within(*s.y, 0.0, 1.0)) return false;
    return true;
}

bool params_valid(const Slot& s) noexcept {
    // The engine index is dereferenced unchecked, so the caller must have refused unknown engines
    // already.
    const std::span<const ParamSpec> rows = spec_table(*Engine::from_index(s.engine));
    // A shorter list is accepted because missing trailing rows take their defaults; a longer one
    // has values with no row.
    if (s.params.size() > rows.size()) return false;
    for (std::size_t k = 0; k < s.params.size(); ++k) {
        const double v = s.params[k];
        if (!within(v, rows[k].min, rows[k].max)) return false;
        // Choice rows hold an index stored as a double, so a fraction such as 0.5 is refused even
        // inside the range.
        if (!rows[k].choices.empty() && std::floor(v) != v) return false;
    }
    return true;
}

bool audio_jack(Signal s) noexcept {
    return s == Signal::Mix || s == Signal::Left || s == Signal::Right;
}

RenderOrder failure(std::string text) {
    return RenderOrder{{}, std::move(text)};
}

} // namespace

RenderOrder GraphPatch::render_order() const {
    if (version != 1) return failure("Unknown graph version " + std::to_string(version));
    // The range test on layers comes first, so doubling it afterwards cannot overflow.
    if (layers < 1 || layers > max_layers || slots.empty() || slots.size() > 2 * layers) {
        return failure("Use one to four layers with a front slot in layer one.");
    }

    // Slot ids are below 2 x layers <= 8 from here on.
    std::array<const Slot*, max_slots> present{};
    for (const Slot& s : slots) {
        // The order of these tests matters: the id is bounded before it indexes the table, and the
        // engine is known before params_valid looks up its rows. Two layers allow ids 0 to 3, with
        // gaps.
        if (s.id >= 2 * layers || present[s.id] || s.engine >= Engine::count) {
            return failure("Invalid or duplicated slot, or unknown engine.");
        }
        present[s.id] = &s;
        if (!mixer_valid(s)) {
            return failure("Invalid mixer, position or rhythm in slot " + std::to_string(s.id) +
                           ".");
        }
        if (!params_valid(s)) {
            return failure("Invalid parameter value in slot " + std::to_string(s.id) + ".");
        }
    }
    if (!present[0]) return failure("The front-panel slot (0) must exist.");
    const auto slot_at = [&](std::uint64_t id) { return id < max_slots ? present[id] : nullptr; };

    const std::size_t front_rows = row_count(present[0]->engine);
    std::array<bool, 24> face_used{};
    // The marks are shared by all faces, so a parameter has at most one mapping in the whole
    // graph. Nothing requires min to be below max, so a mapping may run backwards.
    std::array<std::array<bool, 24>, max_slots> mapped{};
    for (const Face& f : faces) {
        if (f.index >= front_rows || !within(f.value, 0.0, 1.0) || face_used[f.index]) {
            return failure("Invalid or duplicated front-panel control.");
        }
        face_used[f.index] = true;
        for (const Mapping& m : f.targets) {
            const Slot* s = slot_at(m.slot);
            if (!s) return failure("Mapping refers to an empty slot.");
            if (m.param >= row_count(s->engine) || !within(m.min, 0.0, 1.0) ||
                !within(m.max, 0.0, 1.0) || mapped[m.slot][m.param]) {
                return failure("Invalid or duplicated mapping destination.");
            }
            mapped[m.slot][m.param] = true;
        }
    }

    if (routes.size() > max_routes) return failure("Use at most 256 cables.");
    std::array<std::array<bool, max_slots>, max_slots> before{}; // before[a][b]: a renders before b
    for (const Route& r : routes) {
        const Slot* from = slot_at(r.from);
        if (!from) return failure("Cable starts at an empty slot.");
        const Slot* to = slot_at(r.to);
        if (!to) return failure("Cable ends at an empty slot.");
        if (!has_jack(from->engine, r.source) || !within(r.amount, -1.0, 1.0)) {
            return failure("Unsupported source jack or cable amount.");
        }
        if (r.kind == RouteKind::Mod && r.param >= row_count(to->engine)) {
            return failure("Modulation destination is not a parameter.");
        }
        if (r.kind != RouteKind::Mod && !audio_jack(r.source)) {
            return failure("An audio cable requires an audio output.");
        }
        if (r.kind == RouteKind::Excite &&
            ((to->engine != Engine::MemoryMaterial && to->engine != Engine::StateGarden) ||
             r.param >= 6)) {
            return failure("Excitation needs a Memory mass or State Garden resonator (0–5).");
        }
        // Feedback cables add no constraint, since they read the previous block. A slot cabled to
        // itself without feedback waits for itself and is reported as a cycle.
        if (!r.feedback) before[r.from][r.to] = true;
    }

    RenderOrder order;
    std::array<bool, max_slots> placed{};
    // Each round places the lowest slot id whose sources are all placed, so equal graphs get the
    // same order. With slots 0, 1 and 2 and one cable from 2 to 0, slot 0 has to wait and the
    // order is 1, 2, 0.
    for (std::size_t round = 0; round < slots.size(); ++round) {
        std::optional<std::size_t> next;
        for (std::size_t id = 0; id < max_slots && !next; ++id) {
            if (!present[id] || placed[id]) continue;
            bool free = true;
            for (std::size_t other = 0; other < max_slots; ++other) {
                if (present[other] && !placed[other] && before[other][id]) free = false;
            }
            if (free) next = id;
        }
        // Slots remain but each waits for another or for itself, which means the plain cables form
        // a loop.
        if (!next) return failure("A cycle requires a feedback cable (one 64-frame delay).");
        placed[*next] = true;
        order.slots.push_back(*next);
    }
    return order;
}

std::optional<std::string> GraphPatch::validate() const {
    return render_order().error;
}

} // namespace sarnet::dsp::graph
