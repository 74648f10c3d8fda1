// The persisted fields of one engine instance: its graph patch, its seed
// list and its Kick Foundry pattern.

#include "src/sarnet/field_text.hpp"
#include "src/sarnet/graph_json/graph_json.hpp"
#include "src/sarnet/instance_controls.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sarnet::zephyl {

namespace {

// These names are looked up in saved states, so a renamed key would leave the older field unread.
constexpr const char* kPatchKey = "modular_patch_v1";
constexpr const char* kSeedsKey = "engine_seeds";
constexpr const char* kKickKey = "kick_pattern";

// The lowest byte comes first: 0x78, 0x56, 0x34, 0x12 give the word 0x12345678. `seed_of` must
// undo exactly this order, or saved seeds would come back with their bytes shuffled.
std::array<std::uint32_t, 4> seed_words(const Seed& seed) noexcept {
    std::array<std::uint32_t, 4> words{};
    for (std::size_t w = 0; w < 4; ++w) {
        for (std::size_t b = 0; b < 4; ++b) words[w] |= std::uint32_t{seed[4 * w + b]} << (8 * b);
    }
    return words;
}

Seed seed_of(const std::array<std::uint32_t, 4>& words) noexcept {
    Seed seed{};
    for (std::size_t w = 0; w < 4; ++w) {
        for (std::size_t b = 0; b < 4; ++b) {
            // The cast keeps the low 8 bits of the shifted word, so no mask is needed.
            seed[4 * w + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
        }
    }
    return seed;
}

std::string seeds_text(const SeedList& seeds) {
    std::string out;
    // Room for the longest text: four words of 10 digits, three commas and two brackets make 45,
    // and the comma between seeds makes 46. The 2 is for the outer brackets.
    out.reserve(2 + seeds.size() * 46);
    out.push_back('[');
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        if (i > 0) out.push_back(',');
        field_text::append_u32_array(out, seed_words(seeds[i]));
    }
    out.push_back(']');
    return out;
}

std::string kick_text(const Steps& steps) {
    std::array<std::uint32_t, 16> values{};
    for (std::size_t i = 0; i < steps.size(); ++i) values[i] = steps[i];
    std::string out;
    field_text::append_u32_array(out, values);
    return out;
}

} // namespace

// Each value is copied out separately before it is turned into text, so no lock on seeds or
// pattern is held during formatting. The three copies can stem from slightly different moments.
fw::FieldMap Controls::serialize_fields() const {
    fw::FieldMap out;
    out.emplace(kPatchKey, graph_json::to_compact_json(board.snapshot()));
    out.emplace(kSeedsKey, seeds_text(seeds()));
    out.emplace(kKickKey, kick_text(kick_pattern()));
    return out;
}

void Controls::deserialize_fields(const fw::FieldMap& fields) {
    if (const auto it = fields.find(kSeedsKey); it != fields.end()) {
        if (const auto quads = field_text::read_word_quads(it->second)) {
            // The new list is built completely before `restore_seeds` takes the lock, so readers
            // see either the old list or the new one.
            SeedList seeds;
            seeds.reserve(quads->size());
            for (const auto& words : *quads) seeds.push_back(seed_of(words));
            restore_seeds(std::move(seeds));
        }
    }
    if (const auto it = fields.find(kKickKey); it != fields.end()) {
        // The loop below reads 16 values and narrows each to a byte, so it relies on the count and
        // the upper limit given here.
        if (const auto values = field_text::read_u32_array(it->second, 16, 255)) {
            Steps steps{};
            for (std::size_t i = 0; i < steps.size(); ++i) {
                steps[i] = static_cast<std::uint8_t>((*values)[i]);
            }
            restore_kick_pattern(steps);
        }
    }
    if (const auto it = fields.find(kPatchKey); it != fields.end()) {
        // Text that cannot be read skips the step and keeps the current patch, unlike a readable
        // patch that the store refuses.
        auto patch = graph_json::from_json_text(it->second);
        if (patch) {
            // A patch the store refuses leaves it empty; the reason is not
            // shown anywhere.
            if (board.replace(std::move(*patch))) (void)board.replace(std::nullopt);
        }
    }
}

} // namespace sarnet::zephyl
