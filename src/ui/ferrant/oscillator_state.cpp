/*
 * Holds the working parts behind the faceplate's state: the mapping from circuit rate to ribbon
 * speed, the colour ring with its interpolation, and the lifetime of the artwork texture. The
 * picture goes from load, which starts the decoding, through texture, which is polled until it can
 * upload the result, to the destructor, which gives the texture back. A context hook and
 * store_alive_ decide whether the store may still be touched.
 */
#include "src/ui/ferrant/oscillator_state.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>

#include <imgui_internal.h>

#include "framework/files/embedded.hpp"
#include "framework/log/log.hpp"
#include "modules/quorl-dsp/quorl_circuit.hpp"
#include "src/ui/caldris/canvas/canvas.hpp"

QUILLORY_DECLARE_EMBEDDED(artwork_ferrant_instrument);

namespace quillory::ui::zephyl {

namespace platform = quillory::framework::platform;

double ribbon_rate(double rate_hz) noexcept {
    if (!std::isfinite(rate_hz)) return 0.12;
    const double f = std::clamp(rate_hz, 1.0, 4000.0);
    if (f < 2.0) return 0.06 * f;
    constexpr double kLn2000 = 7.600902459542082;
    // Places the rate on a logarithmic scale from 0 at 2 Hz to 1 at 4,000 Hz. Halfway, near 89.4
    // Hz, u is 0.5 and the result is 0.12 + 3.24 * (2 - 1) / 3 = 1.2.
    const double u = std::log(f / 2.0) / kLn2000;
    return 0.12 + 3.24 * (std::pow(4.0, u) - 1.0) / 3.0;
}

void ColorRibbon::History::push(const ColorRecord& r) noexcept {
    if (count_ < kRecords) {
        records_[(start_ + count_) % kRecords] = r;
        ++count_;
        return;
    }
    // When full, the slot of the oldest record is also the next one to write, so moving the start
    // makes the new record the youngest.
    records_[start_] = r;
    start_ = (start_ + 1) % kRecords;
}

void ColorRibbon::reset(const ColorRecord& record, double rate_hz) noexcept {
    history.clear();
    for (std::size_t i = 0; i < kRecords; ++i) history.push(record);
    scroll = 0.0;
    scroll_rate = ribbon_rate(rate_hz);
}

ColorRecord ColorRibbon::color_at(double position) const noexcept {
    ColorRecord out{};
    if (history.empty()) return out;
    const double p = std::isfinite(position) ? std::clamp(position, 0.0, 1.0) : 0.0;
    // The ribbon spans 1.25 records, so with scroll below 1, u stays below 2.25 and four records
    // are enough. For p = 1 and scroll 0.5, u is 1.75: record 1 blends into record 2 with f = 0.75
    // and s = 0.84375.
    const double u = p * 1.25 + (std::isfinite(scroll) ? scroll : 0.0);
    const double last = static_cast<double>(history.size() >= 2 ? history.size() - 2 : 0);
    const double i = std::clamp(std::floor(u), 0.0, last);
    const double f = std::clamp(u - i, 0.0, 1.0);
    const double s = f * f * (3.0 - 2.0 * f);
    const std::size_t k = static_cast<std::size_t>(i);
    const ColorRecord& a = history[k];
    const ColorRecord& b = history[std::min(k + 1, history.size() - 1)];
    for (std::size_t c = 0; c < out.size(); ++c) out[c] = a[c] * (1.0 - s) + b[c] * s;
    return out;
}

struct ArtworkTexture::Hook {
    static void on_shutdown(ImGuiContext*, ImGuiContextHook* hook) {
        static_cast<ArtworkTexture*>(hook->UserData)->store_alive_ = false;
    }
};

struct ArtworkTexture::Decoded {
    platform::Image image;
    std::string error;
    bool ok = false;
};

std::shared_ptr<ArtworkTexture> ArtworkTexture::load(platform::TextureStore& store) {
    std::shared_ptr<ArtworkTexture> art(new ArtworkTexture());
    art->store_ = &store;
    art->context_ = ImGui::GetCurrentContext();
    // Read here so that the decoding thread works with a copied number and does not touch the
    // store.
    const std::uint32_t max_side = store.max_size();
    auto decode = [max_side] {
        auto d = std::make_shared<Decoded>();
        platform::Image image;
        d->ok =
            platform::decode_png(QUILLORY_EMBEDDED(artwork_ferrant_instrument), image, d->error);
        if (d->ok) d->image = caldris_canvas::fit_image(image, max_side);
        return d;
    };
    try {
        art->decoding_ = std::async(std::launch::async, decode).share();
    } catch (const std::system_error&) {
        // No thread to spare: decode here.
        std::promise<std::shared_ptr<Decoded>> done;
        done.set_value(decode());
        art->decoding_ = done.get_future().share();
    }
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = &Hook::on_shutdown;
    // The hook keeps a bare pointer, which holds because the object is never copied or moved and
    // its destructor removes the hook.
    hook.UserData = art.get();
    art->hook_ = ImGui::AddContextHook(art->context_, &hook);
    art->store_alive_ = true;
    return art;
}

ImTextureID ArtworkTexture::texture() {
    if (texture_ != ImTextureID{} || !decoding_.valid() || !store_alive_) return texture_;
    if (decoding_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return texture_;
    const std::shared_ptr<Decoded> decoded = decoding_.get();
    // An empty future makes later calls return early, so the upload is tried once.
    decoding_ = {};
    if (!decoded->ok) {
        log::fatal("embedded Blender panel must be a validated PNG: " + decoded->error);
    }
    texture_ = store_->create(decoded->image, platform::TextureStore::Filter::Linear);
    return texture_;
}

void ArtworkTexture::wait() const {
    if (decoding_.valid()) decoding_.wait();
}

ArtworkTexture::~ArtworkTexture() {
    wait();
    // After the context's shutdown neither the store nor the hook may be touched.
    if (!store_alive_) return;
    store_->release(texture_);
    ImGui::RemoveContextHook(context_, hook_);
}

bool ArtworkTexture::usable_with(const platform::TextureStore* store) const noexcept {
    return store_alive_ && store == store_ && context_ == ImGui::GetCurrentContext();
}

UiState::UiState() {
    quorl::Processor preview(48000.0);
    const quorl::ProcessorSnapshot s = preview.snapshot();
    for (std::size_t i = 0; i < heads.size(); ++i) heads[i] = s.colors[i];
    for (std::size_t i = 0; i < 8; ++i) constellation[i] = s.amplitudes[i];
    constellation[8] = s.concurrence;
    peak = s.peak;
    circuit_counter = s.samples_processed;
    input_word = s.last_code;
    palette21_on = s.palette_active;
}

} // namespace quillory::ui::zephyl
