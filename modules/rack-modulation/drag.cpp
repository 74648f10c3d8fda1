/*
 * Carries a drag from a source control to a target on another module through the records in
 * `DragMemory`. `source` stores the drag, `destination` outlines possible targets and queues a
 * request on a drop, and `finish_frame` draws the cable, clears a finished drag and hands the
 * queue over. Panel calls act for the current module and do nothing while none is set.
 */
#include "modules/rack-modulation/drag.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace rack_modulation {

namespace {

std::optional<std::size_t> current_module(const DragMemory& memory) {
    return memory.read([](const DragRecords& r) { return r.current_module; });
}

// A response without a layer is taken as being in screen coordinates already. With one, a
// rectangle from (10, 10) to (30, 20) has its centre at (20, 15), which scale 2 and translation
// (5, 0) move to (45, 30).
Vec2 to_screen(const ControlResponse& response) {
    const Vec2 centre{(response.rect.min.x + response.rect.max.x) * 0.5f,
                      (response.rect.min.y + response.rect.max.y) * 0.5f};
    if (!response.layer) return centre;
    const LayerTransform& t = *response.layer;
    return {centre.x * t.scale + t.translation.x, centre.y * t.scale + t.translation.y};
}

} // namespace

void set_generations(DragMemory& memory, const std::array<std::uint32_t, kDragModules>& values) {
    memory.write([&](DragRecords& r) { r.generations = values; });
}

std::uint32_t generation(const DragMemory& memory, std::size_t module) {
    assert(module < kDragModules);
    // The assertion vanishes when NDEBUG is defined, so this test still keeps the index inside the
    // array.
    if (module >= kDragModules) return 0;
    return memory.read([&](const DragRecords& r) -> std::uint32_t {
        return r.generations ? (*r.generations)[module] : 0;
    });
}

void set_module(DragMemory& memory, std::optional<std::size_t> module) {
    memory.write([&](DragRecords& r) { r.current_module = module; });
}

void source(DragArea& area, const ControlResponse& response, std::uint32_t signal,
            std::string_view label) {
    DragMemory& memory = area.memory();
    const auto module = current_module(memory);
    if (!module || !response.drag_started) return;
    Drag drag{std::string(label), *module, to_screen(response), signal,
              generation(memory, *module)};
    // The generation is read before this write because the lock is not recursive: calling
    // `generation` inside the lambda would deadlock. A drag still stored is overwritten.
    memory.write([&](DragRecords& r) { r.drag = std::move(drag); });
}

void destination(DragArea& area, const ControlResponse& response, std::uint32_t target) {
    DragMemory& memory = area.memory();
    const auto module = current_module(memory);
    if (!module) return;
    const auto drag = memory.read([](const DragRecords& r) { return r.drag; });
    // Targets on the dragged source's own module get neither outline nor request.
    if (!drag || drag->source_module == *module) return;
    if (!response.enabled) return;

    const Rect grown{{response.rect.min.x - kTargetGrowth, response.rect.min.y - kTargetGrowth},
                     {response.rect.max.x + kTargetGrowth, response.rect.max.y + kTargetGrowth}};
    area.outline(grown, kTargetRounding, response.hovered ? kTargetHoverWidth : kTargetWidth,
                 kHighlightColour);

    if (!response.hovered || !area.pointer().primary_released) return;
    // The source's generation dates from the start of the drag, the target's is read now, at the
    // drop, so a source module whose generation changed during the drag can be told apart.
    const ConnectionRequest request{
        drag->source_module,        *module, drag->signal, target, drag->source_generation,
        generation(memory, *module)};
    memory.write([&](DragRecords& r) { r.requests.push_back(request); });
}

void module_replaced(DragMemory& memory) {
    const auto module = current_module(memory);
    if (!module) return;
    memory.write([&](DragRecords& r) {
        if (std::find(r.replacements.begin(), r.replacements.end(), *module) ==
            r.replacements.end()) {
            r.replacements.push_back(*module);
        }
        r.drag.reset();
    });
}

std::vector<std::size_t> take_replacements(DragMemory& memory) {
    return memory.write([](DragRecords& r) { return std::exchange(r.replacements, {}); });
}

std::vector<ConnectionRequest> finish_frame(DragArea& area) {
    DragMemory& memory = area.memory();
    const auto drag = memory.read([](const DragRecords& r) { return r.drag; });
    if (drag) {
        const Pointer pointer = area.pointer();
        if (pointer.position) {
            const Vec2 at = *pointer.position;
            area.cable(drag->centre, at, kCableWidth, kHighlightColour);
            if (!drag->label.empty()) {
                area.label({at.x + kLabelOffset.x, at.y + kLabelOffset.y}, kLabelSize, kLabelColour,
                           drag->label);
            }
        }
        // A release may never be reported, so a button that is simply no longer down ends the drag
        // too; otherwise the cable would keep following the pointer.
        if (pointer.primary_released || !pointer.primary_down) {
            memory.write([](DragRecords& r) { r.drag.reset(); });
        }
    }
    return memory.write([](DragRecords& r) { return std::exchange(r.requests, {}); });
}

} // namespace rack_modulation
