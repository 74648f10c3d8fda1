/*
 * Keeps one store of values per ImGui context in a process-wide list, searched by context pointer
 * under a mutex. The first request in a context creates its store and registers a shutdown hook
 * that erases it, so a later context allocated at the same address does not inherit old values.
 */
#include "src/ui/ferrant/temporary_memory.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <imgui_internal.h>

namespace quillory::ui::zephyl {

namespace {

// The store sits behind a unique_ptr so that references handed out by current() stay valid when
// the vector grows or erases another entry.
struct Entry {
    ImGuiContext* context = nullptr;
    std::unique_ptr<TemporaryMemory> memory;
};

std::mutex& stores_lock() {
    static std::mutex lock;
    return lock;
}

std::vector<Entry>& stores() {
    static std::vector<Entry> all;
    return all;
}

void forget(ImGuiContext* context, ImGuiContextHook*) {
    const std::lock_guard<std::mutex> held(stores_lock());
    std::erase_if(stores(), [context](const Entry& e) { return e.context == context; });
}

} // namespace

TemporaryMemory& TemporaryMemory::current() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    const std::lock_guard<std::mutex> held(stores_lock());
    auto& all = stores();
    for (Entry& e : all) {
        if (e.context == context) return *e.memory;
    }
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = &forget;
    ImGui::AddContextHook(context, &hook);
    all.push_back({context, std::make_unique<TemporaryMemory>()});
    return *all.back().memory;
}

unsigned TemporaryMemory::value(ImGuiID key, unsigned fallback) const {
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

void TemporaryMemory::set_value(ImGuiID key, unsigned value) {
    values_[key] = value;
}

ImGuiID temporary_key(ImGuiID id, const char* salt) noexcept {
    return ImHashStr(salt, 0, id);
}

} // namespace quillory::ui::zephyl
