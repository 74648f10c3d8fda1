#pragma once
// What the Ferrant slot panel keeps for each oscillator between frames: the
// copy of the audio side's latest display frame, the colour ribbon behind
// the two head lenses with its smoothed profile, the smoothed input colour,
// the frame clock and the shared artwork texture; and the slot panel's own
// state (three oscillators, the patch browser, the shown oscillator).

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>

#include <imgui.h>

#include "framework/platform/window_shell.hpp"
#include "src/ui/ferrant/firmware/firmware_ui.hpp"
#include "src/ui/ferrant/patches/browser.hpp"

struct ImGuiContext;

namespace quillory::ui::zephyl {

// Head A red, green, blue, head B red, green, blue (gamma-coded, 0..1).
using ColorRecord = std::array<double, 6>;

// The ribbon's reset speed for a circuit rate, in records per second: 0.06
// per Hz below 2 Hz, rising from 0.12 at 2 Hz to 3.36 at 4,000 Hz (and
// above); 0.12 for a rate that is not finite.
double ribbon_rate(double rate_hz) noexcept;

// The short colour history of both heads, oldest record first.
struct ColorRibbon {
    static constexpr std::size_t kRecords = 4;
    static constexpr std::size_t kProfilePoints = 181;

    // A ring of either no record or exactly four; no allocation.
    class History {
      public:
        std::size_t size() const noexcept { return count_; }
        bool empty() const noexcept { return count_ == 0; }
        const ColorRecord& operator[](std::size_t i) const noexcept {
            return records_[(start_ + i) % kRecords];
        }
        ColorRecord& operator[](std::size_t i) noexcept {
            return records_[(start_ + i) % kRecords];
        }
        void clear() noexcept { count_ = 0, start_ = 0; }
        // Appends at the young end; when full the oldest record goes.
        void push(const ColorRecord& r) noexcept;

      private:
        std::array<ColorRecord, kRecords> records_{};
        std::size_t start_ = 0;
        std::size_t count_ = 0;
    };

    History history;
    double scroll = 0.0;      // fractional position of the oldest record, 0..1
    double scroll_rate = 0.0; // records per second
    // Per point i (position i / 180): a fast stage of six linear-light values
    // and then a slow stage of six; the lenses draw the slow stage.
    std::array<std::array<float, 12>, kProfilePoints> profile{};

    // Four copies of the record, scroll 0, scroll_rate from the rate.
    void reset(const ColorRecord& record, double rate_hz) noexcept;
    // The colour at a position 0..1 along the ribbon (six zeros while empty).
    ColorRecord color_at(double position) const noexcept;
};

// The instrument picture on the GPU, shared by a panel's three oscillators.
// The picture is decoded off the editor thread, so the frame that first
// shows the panel does not wait for it; the frames until it is ready draw
// the panel without it, and the first frame after uploads it.
//
// A texture belongs to the store of the window it was made in, and that
// store goes with the window's ImGui context, which may end before or after
// the panel does: the picture hooks itself to that context's shutdown and
// gives the texture back through the store, when the last holder drops it,
// only while the store still exists.
class ArtworkTexture {
  public:
    // Starts decoding the embedded picture for this store (in the current
    // ImGui context), fitted to the store's largest side.
    static std::shared_ptr<ArtworkTexture> load(framework::platform::TextureStore& store);
    // Waits for a decoding still under way.
    ~ArtworkTexture();
    ArtworkTexture(const ArtworkTexture&) = delete;
    ArtworkTexture& operator=(const ArtworkTexture&) = delete;

    // The texture, uploaded (linear filtering) once the picture is decoded;
    // a null id until then. A picture that does not decode is fatal.
    ImTextureID texture();
    // Blocks until the picture is decoded (for checks).
    void wait() const;
    // Whether the texture can still be drawn through this store in the
    // current ImGui context.
    bool usable_with(const framework::platform::TextureStore* store) const noexcept;

  private:
    ArtworkTexture() = default;
    struct Hook;
    struct Decoded;
    framework::platform::TextureStore* store_ = nullptr;
    ImTextureID texture_{};
    ImGuiContext* context_ = nullptr;
    unsigned int hook_ = 0;
    bool store_alive_ = false;
    std::shared_future<std::shared_ptr<Decoded>> decoding_;
};

// The editor state of one oscillator.
struct UiState {
    // The circuit's reset state, taken from a fresh colour circuit at
    // 48 kHz, until the first display frame arrives.
    UiState();

    std::optional<double> flash_until;
    std::optional<std::array<double, 3>> input_color; // 0..255
    std::optional<double> last_frame;
    std::shared_ptr<ArtworkTexture> artwork;
    ColorRibbon ribbon;
    firmware_ui::State firmware; // the firmware workspace and its toolbar

    // The display copy.
    ColorRecord heads{};
    std::array<double, 9> constellation{}; // a0 re, a0 im ... a3 im, concurrence
    double peak = 0.0;
    std::uint64_t circuit_counter = 0;
    std::uint32_t input_word = 0;
    bool palette21_on = false;

    std::uint64_t seen_counter = 0;
    std::int32_t held_trigger = 0; // 0 Free, 1 MIDI, 2 Lock
    bool trigger_pending = false;
    bool su3_view = false;
    bool icosik = false;
    bool seen_su3_view = false;
    bool seen_icosik = false;
    bool seen_palette21_on = false;
};

// The slot panel's state.
struct ZephylUiState {
    std::array<UiState, 3> oscillators;
    Browser browser;
    std::size_t selected = 0; // 0 = A
};

} // namespace quillory::ui::zephyl
