// The faceplate's textures: the background picture, the glow sprite and the
// engraved-text cache.

#include "src/ui/caldris/canvas/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/files/embedded.hpp"
#include "framework/log/log.hpp"
#include "src/ui/fonts.hpp"

QUILLORY_DECLARE_EMBEDDED(artwork_caldris_background);

namespace quillory::ui::caldris_canvas {

using framework::platform::Image;

// Builds a white square whose alpha alone carries the shape, so the tint given at draw time sets
// the colour. The distance d is 0 in the centre and 1 at the middle of each edge; at d = 0.5 alpha
// is exp(-1.75) × 255, about 44.
Image glow_image() {
    constexpr std::uint32_t kSide = 96;
    Image image;
    image.width = kSide;
    image.height = kSide;
    image.rgba.resize(static_cast<std::size_t>(kSide) * kSide * 4);
    for (std::uint32_t y = 0; y < kSide; ++y) {
        for (std::uint32_t x = 0; x < kSide; ++x) {
            const double d = 2.0 * std::hypot((x + 0.5) / kSide - 0.5, (y + 0.5) / kSide - 0.5);
            // The first factor stays 1 up to d = 0.8 and then falls to 0 at d = 1. Without it the
            // exponential would still be above zero at the border and the corners would not be
            // cleared.
            const double a =
                std::round(std::clamp((1.0 - d) * 5.0, 0.0, 1.0) * std::exp(-7.0 * d * d) * 255.0);
            std::uint8_t* px = &image.rgba[(static_cast<std::size_t>(y) * kSide + x) * 4];
            px[0] = px[1] = px[2] = 255;
            px[3] = static_cast<std::uint8_t>(std::clamp(a, 0.0, 255.0));
        }
    }
    return image;
}

namespace {

// Resamples one axis with a triangle filter whose support widens with the
// reduction, so every source pixel contributes.
struct Taps {
    std::vector<std::size_t> first;
    std::vector<std::vector<float>> weights;
};

// For each output pixel, lists the first source pixel and the weights of the run that starts
// there. From 4 to 2 pixels the ratio and support are 2; output 0 is centred at 1 and takes source
// pixels 0 to 2 with 0.75, 0.75 and 0.25, which become 0.429, 0.429 and 0.143.
Taps triangle_taps(std::size_t from, std::size_t to) {
    Taps taps;
    taps.first.resize(to);
    taps.weights.resize(to);
    const double ratio = static_cast<double>(from) / static_cast<double>(to);
    const double support = std::max(ratio, 1.0);
    for (std::size_t i = 0; i < to; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * ratio;
        // The run is cut to the source's range here and in the next line, so callers can index
        // pixels from it without a bounds check.
        const auto lo = static_cast<std::size_t>(std::max(0.0, std::floor(centre - support)));
        const auto hi = std::min(from, static_cast<std::size_t>(std::ceil(centre + support)));
        std::vector<float> w;
        double sum = 0.0;
        for (std::size_t k = lo; k < hi; ++k) {
            const double t = std::abs((static_cast<double>(k) + 0.5 - centre) / support);
            const double v = std::max(0.0, 1.0 - t);
            w.push_back(static_cast<float>(v));
            sum += v;
        }
        // Weights are scaled to a sum of 1, which keeps the brightness the same at the borders,
        // where part of the triangle is cut off.
        if (sum > 0.0) {
            for (float& v : w) v = static_cast<float>(v / sum);
        }
        taps.first[i] = lo;
        taps.weights[i] = std::move(w);
    }
    return taps;
}

} // namespace

// Shrinks in proportion until the longer side is max_side. An image that already fits, an empty
// one or a limit of 0 comes back unchanged; nothing is enlarged.
Image fit_image(const Image& image, std::uint32_t max_side) {
    const std::uint32_t larger = std::max(image.width, image.height);
    if (max_side == 0 || larger <= max_side || image.width == 0 || image.height == 0) return image;
    const double ratio = static_cast<double>(max_side) / static_cast<double>(larger);
    // With 4000 × 3000 and a limit of 2048 the ratio is 0.512 and the sides become 2048 and 1536.
    // The lower bound of 1 keeps a very thin image from rounding to an empty side.
    const auto fit = [&](std::uint32_t side) {
        const double v = std::round(static_cast<double>(side) * ratio);
        return static_cast<std::uint32_t>(std::clamp(v, 1.0, static_cast<double>(max_side)));
    };
    const std::uint32_t w = fit(image.width);
    const std::uint32_t h = fit(image.height);

    // Rows first (width), then columns (height), in floating point.
    const Taps across = triangle_taps(image.width, w);
    // The half-finished picture has the new width but the old height, and stays in float so that
    // rounding happens once, at the end.
    std::vector<float> mid(static_cast<std::size_t>(w) * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = &image.rgba[static_cast<std::size_t>(y) * image.width * 4];
        for (std::uint32_t x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const auto& wt = across.weights[x];
            for (std::size_t k = 0; k < wt.size(); ++k) {
                const std::uint8_t* px = row + (across.first[x] + k) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += wt[k] * px[c];
            }
            float* out = &mid[(static_cast<std::size_t>(y) * w + x) * 4];
            for (int c = 0; c < 4; ++c) out[c] = acc[c];
        }
    }
    const Taps down = triangle_taps(image.height, h);
    Image out;
    out.width = w;
    out.height = h;
    out.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        const auto& wt = down.weights[y];
        for (std::uint32_t x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < wt.size(); ++k) {
                const float* px = &mid[((down.first[y] + k) * w + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += wt[k] * px[c];
            }
            std::uint8_t* px = &out.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            for (int c = 0; c < 4; ++c) {
                px[c] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
            }
        }
    }
    return out;
}

Art::Art() : Art(ubuntu_light_ttf(), hack_regular_ttf()) {}

// Nothing is parsed yet; face() does that when a text first needs the font.
Art::Art(std::span<const std::uint8_t> proportional, std::span<const std::uint8_t> monospace)
    : proportional_data_(proportional), monospace_data_(monospace) {}

Art::~Art() = default;

// Sets the store for the text() calls that follow and makes the two fixed textures if they are
// missing. With a null store, text() still measures and caches but creates no textures, while
// owner_ keeps naming the store that holds the earlier ones.
void Art::prepare(framework::platform::TextureStore* store) {
    store_ = store;
    if (store == nullptr) return;
    // Handles belong to the store that made them. When another store arrives they are forgotten,
    // not released, because the new store does not know them.
    if (owner_ != nullptr && owner_ != store) {
        cache_.clear();
        background_.reset();
        glow_.reset();
    }
    owner_ = store;
    if (!background_) {
        Image picture;
        std::string error;
        if (!framework::platform::decode_png(QUILLORY_EMBEDDED(artwork_caldris_background), picture,
                                             error)) {
            log::fatal("Caldris's bundled faceplate should be a valid PNG");
        }
        // The background and the engraving are drawn smaller than they were
        // made on most windows: they are sampled from their mipmaps.
        background_ = store->create(fit_image(picture, store->max_size()),
                                    framework::platform::TextureStore::Filter::LinearMipmapped);
    }
    if (!glow_) {
        glow_ = store->create(glow_image(), framework::platform::TextureStore::Filter::Linear);
    }
}

// The attempt is marked before parsing, so a font that fails is not parsed again on every text;
// later calls return the same null.
const FontFace* Art::face(bool monospace) {
    const std::size_t i = monospace ? 1 : 0;
    if (!face_tried_[i]) {
        face_tried_[i] = true;
        faces_[i] = FontFace::parse(monospace ? monospace_data_ : proportional_data_);
    }
    return faces_[i].get();
}

// Looks the text up by all of its layout inputs and engraves it on a miss. The list runs from
// least to most recently used. The pointer refers to a cache entry, so use it before the next
// call, which may evict that entry. Empty text, a missing font or failed engraving gives null, and
// failures are not cached.
const Art::TextEntry* Art::text(std::string_view text, double box_width, double size, bool centred,
                                bool monospace) {
    if (text.empty()) return nullptr;
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->key.matches(text, box_width, size, centred, monospace)) {
            // An entry made while there was no store has no texture. Once a store is present it is
            // dropped and engraved again; the loop must end here because the erased iterator can't
            // be advanced.
            if (!it->stored && store_ != nullptr) {
                cache_.erase(it);
                break;
            }
            // Splicing relinks the node at the recent end without copying it.
            cache_.splice(cache_.end(), cache_, it);
            return &cache_.back();
        }
    }
    const FontFace* f = face(monospace);
    if (f == nullptr) return nullptr;
    const std::uint32_t max_side = store_ != nullptr ? store_->max_size() : 16384;
    std::optional<EngravedText> engraved = engrave_text(*f, text, box_width, size, max_side);
    if (!engraved) return nullptr;

    TextEntry entry;
    entry.key = TextKey{std::string(text), box_width, size, centred, monospace};
    entry.shown = std::move(engraved->shown);
    entry.width = engraved->image.width;
    entry.height = engraved->image.height;
    if (store_ != nullptr) {
        entry.texture = store_->create(engraved->image,
                                       framework::platform::TextureStore::Filter::LinearMipmapped);
        entry.stored = true;
    }
    cache_.push_back(std::move(entry));
    // One entry is added per miss, so removing one from the old end is enough to return to the
    // limit.
    if (cache_.size() > kTextCacheSize) {
        // The store frees it after this frame has rendered, so a draw of it
        // earlier in this frame stays valid.
        if (owner_ != nullptr && cache_.front().stored) owner_->release(cache_.front().texture);
        cache_.pop_front();
    }
    return &cache_.back();
}

// Goes through owner_ rather than store_, so the textures are still handed back when the last
// prepare() was given a null store. A later prepare() with a store builds the fixed textures
// again.
void Art::release_all() {
    if (owner_ != nullptr) {
        for (const TextEntry& e : cache_) {
            if (e.stored) owner_->release(e.texture);
        }
        if (background_) owner_->release(*background_);
        if (glow_) owner_->release(*glow_);
    }
    cache_.clear();
    background_.reset();
    glow_.reset();
}

} // namespace quillory::ui::caldris_canvas
