#pragma once
// The plug-in's parameter tree: the rack's seven host parameters (bypass,
// five load switches, chain order), the shared connections, and each
// module's parameter tree and display objects. Built once per plug-in
// instance; the audio side and the editor share its members.

#include "framework/params/bool_param.hpp"
#include "framework/params/int_param.hpp"
#include "framework/params/params.hpp"
#include "modules/rack-modulation/gestures.hpp"
#include "src/rack/chain_order.hpp"
#include "src/rack/connections.hpp"
#include "src/rack/modules.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace quillory::rack {

namespace fw = quillory::framework;

class Rack final : public fw::Params {
  public:
    // The instrument flag selects the Ferrant slots' profile.
    static std::shared_ptr<Rack> create(bool instrument);
    explicit Rack(bool instrument);

    // The flag the rack was built with: true for the instrument class.
    bool instrument() const noexcept { return instrument_; }

    // Module indexes in chain order, from the chain-order value read once.
    ChainOrder order() const noexcept { return decode_chain_order(module_order.value()); }
    // Moves the module at chain position `from` to position `to` (0..4) and,
    // when the code changes, sets the chain order by one gesture. Starts
    // from the order reported to the host (a parked value while one waits).
    void move_position(std::size_t from, std::size_t to, rack_modulation::GestureContext& context);

    // The whole host parameter list: the 261 connection parameters, the
    // rack's own seven, then each module's behind its slot prefix.
    fw::ParamList param_map() override;
    fw::FieldMap serialize_fields() const override;
    void deserialize_fields(const fw::FieldMap& fields) override;
    // How many whole states were applied to the rack (each restore ends
    // with its fields): the editor waits for it to move after asking for a
    // load that the host carries out later. Any thread.
    std::uint64_t state_loads() const noexcept {
        return state_loads_.load(std::memory_order_acquire);
    }

    fw::BoolParam& load(std::size_t module) noexcept { return *loads_[module]; }
    const fw::BoolParam& load(std::size_t module) const noexcept { return *loads_[module]; }
    // The module's parameter tree.
    fw::Params& module_params(std::size_t module) noexcept;

    std::shared_ptr<Connections> connections = std::make_shared<Connections>();
    fw::BoolParam bypass{"Bypass", false,
                         fw::BoolParamOptions{}.with_flags(fw::ParamFlags::Bypass)};
    fw::BoolParam load1{"Load Zephyl 1", true, kLoadOptions};
    fw::BoolParam load2{"Load Zephyl 2", false, kLoadOptions};
    fw::BoolParam loads{"Load Sarnet Zephyl", false, kLoadOptions};
    fw::BoolParam loadsv{"Load Selvane", false, kLoadOptions};
    fw::BoolParam loadcald{"Load Caldris", false, kLoadOptions};
    fw::IntParam module_order{"Module order", 0, fw::IntRange::linear(0, kChainOrderCodes - 1),
                              fw::IntParamOptions{}.with_flags(fw::ParamFlags::Hidden)};

    std::shared_ptr<FerrantControls> ferrant1;
    std::shared_ptr<FerrantControls> ferrant2;
    std::shared_ptr<SarnetControls> sarnet = std::make_shared<SarnetControls>();
    std::shared_ptr<SelvaneControls> selvane = std::make_shared<SelvaneControls>();
    std::shared_ptr<CaldrisControls> caldris = std::make_shared<CaldrisControls>();
    std::shared_ptr<FerrantDisplay> ferrant1_display = std::make_shared<FerrantDisplay>();
    std::shared_ptr<FerrantDisplay> ferrant2_display = std::make_shared<FerrantDisplay>();
    std::array<std::shared_ptr<SarnetDisplay>, 3> sarnet_displays = {
        std::make_shared<SarnetDisplay>(), std::make_shared<SarnetDisplay>(),
        std::make_shared<SarnetDisplay>()};
    std::shared_ptr<SelvaneMeters> selvane_meters = std::make_shared<SelvaneMeters>();
    std::shared_ptr<CaldrisDisplay> caldris_display = std::make_shared<CaldrisDisplay>();

  private:
    std::atomic<std::uint64_t> state_loads_{0};
    bool instrument_;
    static inline const fw::BoolParamOptions kLoadOptions =
        fw::BoolParamOptions{}.with_flags(fw::ParamFlags::NotAutomatable);

    std::array<fw::BoolParam*, kModuleCount> loads_ = {&load1, &load2, &loads, &loadsv, &loadcald};
};

} // namespace quillory::rack
