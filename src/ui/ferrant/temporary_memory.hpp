#pragma once
// Editor-only values of a slot panel that last from frame to frame but are
// never saved: the panels' tabs and shown sections, and the modulation
// drag's pending rows and feedback line. They belong to the ImGui context
// (one per editor window) and go with it, so a window opened again starts
// from the defaults. GUI thread only; the store of each context is found
// under a lock, as several windows may share the thread.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

namespace quillory::ui::zephyl {

// A modulation row a drop wrote that the host may not have applied yet.
struct PendingRoute {
    unsigned row_index = 0; // 0..15
    unsigned source = 0;    // 0..34
    unsigned target = 0;    // 0..71
    double expires = 0.0;   // ImGui time, seconds
};

// The one-line answer to a drop, shown until it expires.
struct Feedback {
    std::string message;
    double expires = 0.0; // ImGui time, seconds
};

class TemporaryMemory {
  public:
    // The store of the current ImGui context, made on first use and
    // dropped when the context shuts down. Needs a current context.
    static TemporaryMemory& current();

    unsigned value(ImGuiID key, unsigned fallback = 0) const;
    void set_value(ImGuiID key, unsigned value);
    std::vector<PendingRoute>& pending(ImGuiID key) { return pending_[key]; }
    std::optional<Feedback>& feedback(ImGuiID key) { return feedback_[key]; }
    // The text of an entry field being typed into.
    std::string& text(ImGuiID key) { return texts_[key]; }

  private:
    std::unordered_map<ImGuiID, unsigned> values_;
    std::unordered_map<ImGuiID, std::vector<PendingRoute>> pending_;
    std::unordered_map<ImGuiID, std::optional<Feedback>> feedback_;
    std::unordered_map<ImGuiID, std::string> texts_;
};

// A key derived from an id and a salt.
ImGuiID temporary_key(ImGuiID id, const char* salt) noexcept;

} // namespace quillory::ui::zephyl
