/*
 * Brings older saved states up to date and publishes the table of plug-in classes. Each table
 * entry joins a class's constants with a creation function, which passes that class's instrument
 * flag to the shared plug-in object. The migration works on the state record alone and needs no
 * plug-in object.
 */
#include "src/lib/plugin_classes.hpp"

#include "src/ferrant/migration.hpp"
#include "src/rack/connections.hpp"
#include "src/sarnet/zephyl_controls.hpp"

namespace quillory {

void migrate_state(framework::PluginState& state) {
    // The Sarnet slot's legacy defaults first, then both Ferrant slots'
    // transform defaults and the routes.
    sarnet::zephyl::restore_legacy_defaults(state, "s1_");
    ferrant::restore_zephyl_transform_defaults(state, "z1_");
    ferrant::restore_zephyl_transform_defaults(state, "z2_");
    rack::Connections::clear_legacy_state(state);
    state.params.try_emplace("module_order", framework::ParamValue::i32(0));
    state.params.try_emplace("loadcald", framework::ParamValue::boolean(false));
}

namespace {

template <typename Class> std::unique_ptr<framework::Plugin> create_plugin() {
    return std::make_unique<QuilloryPlugin>(Class::kInstrument);
}

template <typename Class> constexpr framework::PluginClass describe() {
    return {Class::kInfo, Class::kLayout, &create_plugin<Class>};
}

constexpr framework::PluginClass kClasses[] = {describe<QuilloryEffect>(),
                                               describe<QuilloryInstrument>()};

} // namespace

std::span<const framework::PluginClass> plugin_classes() {
    // The table has static storage, so the returned span stays valid for as long as the module is
    // loaded.
    return kClasses;
}

} // namespace quillory
