/*
 * Drives the rack presets end to end: a name is checked, the state is encoded as JSON and written
 * to a folder, and a file is read, checked and merged into a live rack. RackHost plays the
 * editor's context and counts the states it is handed, so a refused load can be shown to have
 * changed nothing. Fixture ties a rack, that host and a RackPresetPanel to a temporary
 * XDG_DATA_HOME, which must be set before the panel looks up its folder. Tests then compare the
 * panel's message with the files on disk and the rack's values.
 */
#include "src/rack/rack_presets.hpp"

#include "src/rack/rack.hpp"
#include "testing/environment.hpp"
#include "testing/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quillory::rack {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The rack's own context as the editor has it: states are read from and
// applied to the rack's parameters.
class RackHost final : public fw::GuiContext {
  public:
    explicit RackHost(Rack& rack) : rack_(rack) {
        for (const fw::ParamEntry& e : rack.param_map()) ids_.emplace_back(e.id, e.param);
    }
    fw::PluginApi plugin_api() const override { return fw::PluginApi::Vst3; }
    bool request_resize() override { return false; }
    void raw_begin_set_parameter(fw::ParamPtr) override {}
    void raw_set_parameter_normalized(fw::ParamPtr p, float v) override {
        p.set_normalized_value(v);
    }
    void raw_end_set_parameter(fw::ParamPtr) override {}
    // raw_set_parameter_normalized() writes straight to the parameter, so no value is left
    // waiting.
    std::optional<float> pending_normalized_value(fw::ParamPtr) const override {
        return std::nullopt;
    }
    fw::PluginState get_state() override { return fw::serialize_object(rack_, ids_); }
    void set_state(fw::PluginState state) override {
        ++loads;
        // Parameters the state lacks keep their value, so filling in or dropping ids is left to
        // the preset code. The state is moved into last at the end because the loop and the field
        // step still read it.
        for (const auto& [id, param] : ids_) {
            if (const auto it = state.params.find(id); it != state.params.end()) {
                fw::apply_saved_value(param, it->second);
            }
        }
        rack_.deserialize_fields(state.fields);
        last = std::move(state);
    }

    int loads = 0;
    fw::PluginState last;

  private:
    Rack& rack_;
    std::vector<std::pair<std::string, fw::ParamPtr>> ids_;
};

using Env = ::quillory::testing::ScopedEnvironmentVariable;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& p, std::string_view bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file when
    // write() returns. The folder must exist already, as opening a stream does not create it.
    std::ofstream(p, std::ios::binary) << bytes;
}

// The folder's entry names.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    // With an error code, a missing folder gives an empty list instead of an exception. Directory
    // order is unspecified, so the names are sorted for comparison.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// A rack with its context and the presets folder under a fresh
// XDG_DATA_HOME.
struct Fixture {
    ::quillory::testing::TemporaryFolder temp;
    // Member order matters: this value and folder come from temp, and host binds to *rack, so
    // those have to be built first.
    Env xdg{"XDG_DATA_HOME", temp.path().string()};
    std::shared_ptr<Rack> rack = Rack::create(false);
    RackHost host{*rack};
    RackPresetPanel panel;
    fs::path folder = temp.path() / "Olvenmark" / "Quillory" / "Rack Presets";

    void save(std::string name) {
        panel.typed_name = std::move(name);
        panel.save(host);
    }
    void load(std::string name) {
        panel.selected = std::move(name);
        loaded = false;
        panel.load(host, *rack, loaded);
    }
    // A saved preset of the rack's state as a document to edit.
    Json document() { return Json::parse(*encode_rack_preset(host.get_state())); }
    bool loaded = false;
};

TEST(RackPresetNames, FollowTheNameRules) {
    const std::string shorter = "Choose a shorter rack preset name.";
    const std::string unusable =
        "The rack preset name contains characters that cannot be used in a file name.";
    const std::string reserved = "Choose a different rack preset name.";
    const std::string empty = "Enter a name for this rack preset.";
    std::string euros40;
    // The euro sign takes three bytes in UTF-8. 40 of them make 120 bytes and pass, while 41 make
    // 123 bytes and are refused as too long.
    for (int i = 0; i < 40; ++i) euros40.append("\u20AC");
    struct Case {
        std::string candidate;
        std::string name;  // accepted as this
        std::string error; // or refused with this
    };
    // Trimming covers Unicode spaces such as U+3000 and U+00A0. Windows device names are matched
    // without regard to case and by the part before the dot, less its trailing blanks, so "COM1
    // .x" counts as COM1; a superscript digit counts as well, but COM10 and COM0 pass. A leading
    // dot is fine and a trailing one is not. Separators, control characters and bytes that are not
    // valid UTF-8 are refused.
    const Case cases[] = {
        {"  Bass 1  ", "Bass 1", ""},
        {"\u3000Pad\u00A0", "Pad", ""},
        {"con", "", reserved},
        {"Con.old", "", reserved},
        {"COM1 .x", "", reserved},
        {"lpt\u00B3", "", reserved},
        {"AUX", "", reserved},
        {"COM10", "COM10", ""},
        {"COM0", "COM0", ""},
        {"console", "console", ""},
        {".hidden", ".hidden", ""},
        {euros40, euros40, ""},
        {euros40 + "\u20AC", "", shorter},
        {"x.", "", unusable},
        {".", "", unusable},
        {"..", "", unusable},
        {"a/b", "", unusable},
        {"../up", "", unusable},
        {"a\\b", "", unusable},
        {"a\tb", "", unusable},
        {"a\u0085b", "", unusable},
        {"what?", "", unusable},
        {"bad\xff", "", unusable},
        {"", "", empty},
        {" \t ", "", empty},
    };
    for (const Case& c : cases) {
        const auto r = checked_name(c.candidate);
        // A row fills either name or error and leaves the other empty. Both are compared, so a
        // refusal for the wrong reason fails too.
        EXPECT_EQ(r.has_value() ? *r : "", c.name) << c.candidate;
        EXPECT_EQ(r.error(), c.error) << c.candidate;
    }
}

TEST(RackPresetFolder, LiesInTheUserDataFolder) {
    ::quillory::testing::TemporaryFolder temp;
    const std::string home = temp.path().string();
    {
        // A relative XDG_DATA_HOME is passed over, as the XDG rules ask, and the path falls back
        // to .local/share under HOME. The block ends these settings before the next pair is made.
        Env x{"XDG_DATA_HOME", "relative"};
        Env h{"HOME", home.c_str()};
        EXPECT_EQ(directory().value(),
                  temp.path() / ".local/share/Olvenmark/Quillory/Rack Presets");
    }
    Env x{"XDG_DATA_HOME", nullptr};
    // Neither variable gives an absolute path now, so there is no folder to offer. The panel still
    // opens and shows the reason, and save() reports the same text.
    Env h{"HOME", "not/absolute"};
    const std::string message = "Could not locate your rack presets folder.";
    EXPECT_EQ(directory().error(), message);
    auto rack = Rack::create(false);
    RackHost host(*rack);
    RackPresetPanel panel;
    panel.open();
    EXPECT_EQ(panel.message, message);
    EXPECT_TRUE(panel.is_open);
    panel.typed_name = "a";
    panel.save(host);
    EXPECT_EQ(panel.message, message);
    EXPECT_FALSE(panel.message_is_success);
}

TEST(RackPresetSave, WritesTheDocumentUnderTheTrimmedName) {
    Fixture f;
    f.rack->connections->link(0).depth.set_plain_value(0.1f);
    f.save("  Bass 1  ");
    EXPECT_EQ(f.panel.message, "Saved Bass 1");
    EXPECT_TRUE(f.panel.message_is_success);
    // The list and the selection follow from the save itself, with no call to open() in between.
    EXPECT_EQ(f.panel.names, (std::vector<std::string>{"Bass 1"}));
    EXPECT_EQ(f.panel.selected, "Bass 1");
    EXPECT_TRUE(f.panel.typed_name.empty());
    // Only the preset: no temporary file stays behind.
    EXPECT_EQ(entries(f.folder), (std::vector<std::string>{"Bass 1.qlry-rack.json"}));

    const std::string text = read(f.folder / "Bass 1.qlry-rack.json");
    // rfind with position 0 tests for a prefix. Indentation and the sorted order of the keys are
    // pinned along with the content.
    EXPECT_EQ(text.rfind("{\n  \"format\": \"quillory-rack-preset\",\n  \"state\": {\n    "
                         "\"fields\": {",
                         0),
              0u);
    EXPECT_TRUE(text.ends_with("\n  },\n  \"version\": 1\n}")) << text.substr(text.size() - 40);
    // The depth is a 32-bit float written as the double it widens to: 0.1f becomes
    // 0.10000000149011612, which narrows back to the same float.
    EXPECT_NE(text.find("\"link_depth_1\": {\n        \"f32\": 0.10000000149011612\n      }"),
              std::string::npos);
    // What was saved reads back as the state it came from.
    const Json doc = Json::parse(text);
    EXPECT_EQ(fw::PluginState::deserialize(doc["state"]), f.host.get_state());
}

TEST(RackPresetSave, NeverReplacesAPreset) {
    Fixture f;
    f.save("Lead");
    const std::string first = read(f.folder / "Lead.qlry-rack.json");
    // Changes the state so that an overwrite would alter the file's bytes; otherwise the
    // comparison below could not tell.
    f.rack->bypass.set_plain_value(true);
    f.save("Lead");
    EXPECT_EQ(f.panel.message, "A rack preset already uses that name.");
    EXPECT_FALSE(f.panel.message_is_success);
    EXPECT_EQ(f.panel.typed_name, "Lead");
    EXPECT_EQ(read(f.folder / "Lead.qlry-rack.json"), first);
    EXPECT_EQ(entries(f.folder), (std::vector<std::string>{"Lead.qlry-rack.json"}));
}

TEST(RackPresetSave, StepsOverTemporaryFilesLeftBehind) {
    Fixture f;
    fs::create_directories(f.folder);
    // Occupies 50 temporary names with this process's id, numbered 0 to 49, so the save has to
    // find a free one. The stale files stay, which with the preset makes 51 entries and leaves no
    // room for a temporary file of the save's own.
    for (int n = 0; n < 50; ++n) {
        std::string stale = ".rack-preset-";
        stale.append(std::to_string(::getpid())).append("-").append(std::to_string(n));
        write(f.folder / stale.append(".tmp"), "");
    }
    f.save("Pad");
    EXPECT_EQ(f.panel.message, "Saved Pad");
    EXPECT_EQ(entries(f.folder).size(), 51u);
}

TEST(RackPresetSave, RefusesStatesItCannotKeep) {
    Fixture f;
    fw::PluginState state = f.host.get_state();
    // JSON has no form for infinity or NaN, so such a value could not be read back. Encoding stops
    // instead of writing it.
    state.params.insert_or_assign("link_depth_2",
                                  fw::ParamValue::f32(std::numeric_limits<float>::infinity()));
    EXPECT_EQ(encode_rack_preset(state).error(), "The rack has an invalid parameter value.");
    state.params.insert_or_assign("link_depth_2", fw::ParamValue::f32(NAN));
    EXPECT_EQ(encode_rack_preset(state).error(), "The rack has an invalid parameter value.");

    // A finite depth goes back in first, so that the size is what gets refused. The field's text
    // alone fills the limit, and the rest of the document takes it over.
    state.params.insert_or_assign("link_depth_2", fw::ParamValue::f32(0.5f));
    state.fields.insert_or_assign("zz_big", std::string(kRackPresetSizeLimit, 'x'));
    EXPECT_EQ(encode_rack_preset(state).error(), "The rack state exceeds the preset size limit.");

    // A folder that cannot be made: nothing is written.
    write(f.temp.path() / "Olvenmark", "a file in the way");
    f.save("x");
    EXPECT_EQ(f.panel.message.value_or("").rfind("Could not save the rack preset. ", 0), 0u);
}

TEST(RackPresetLoad, RefusesBadPresetsAndLeavesTheRackUnchanged) {
    using Edit = std::function<void(Json&)>;
    struct Case {
        const char* what;
        Edit edit;
        std::string message;
    };
    const std::string unsupported = "This rack preset format version is unsupported.";
    const std::string whole = "Choose a whole-rack preset made for Quillory.";
    const std::string damaged = "This rack preset is damaged or incomplete.";
    const std::string no_order = "This rack preset is missing its chain order.";
    // Replaces one parameter or adds it. The inner key names the value's kind, so {{"i32", 120}}
    // becomes {"i32": 120}.
    const auto param = [](const char* id, Json value) {
        return [=](Json& d) { d["state"]["params"][id] = value; };
    };
    // Field values are strings that hold JSON text themselves: "3" is valid JSON but the wrong
    // kind for a name, while Keys without inner quotes is not JSON.
    const auto field = [](const char* key, const char* text) {
        return [=](Json& d) { d["state"]["fields"][key] = text; };
    };
    // A row breaks one thing in a document that is otherwise valid. Several sit just past a limit:
    // chain codes end at 119, module indexes at 4, and 4294967296 is one more than 32 unsigned
    // bits hold. A chain order of the wrong kind counts as missing, whereas a switch of the wrong
    // kind counts as an invalid value. The version has to be the integer 1, so 1.0 is refused as
    // well.
    const Case cases[] = {
        {"version 2", [](Json& d) { d["version"] = 2; }, unsupported},
        {"version 1.5", [](Json& d) { d["version"] = 1.5; }, unsupported},
        {"version 1.0", [](Json& d) { d["version"] = 1.0; }, unsupported},
        {"version \"1\"", [](Json& d) { d["version"] = "1"; }, unsupported},
        {"no version", [](Json& d) { d.erase("version"); }, unsupported},
        {"other format", [](Json& d) { d["format"] = "quillory-preset"; }, whole},
        {"no format", [](Json& d) { d.erase("format"); }, whole},
        {"not an object", [](Json& d) { d = Json::array({1}); }, whole},
        {"no state", [](Json& d) { d.erase("state"); }, damaged},
        {"state not a record", [](Json& d) { d["state"] = "x"; }, damaged},
        {"order 120", param("module_order", {{"i32", 120}}),
         std::string("This rack preset has an invalid value for module_order")},
        {"order a float", param("module_order", {{"f32", 3.0}}), no_order},
        {"no order", [](Json& d) { d["state"]["params"].erase("module_order"); }, no_order},
        {"depth out of range", param("link_depth_3", {{"f32", 1.5}}),
         "This rack preset has an invalid value for link_depth_3"},
        {"switch of another kind", param("bypass", {{"i32", 1}}),
         "This rack preset has an invalid value for bypass"},
        {"source module 5", param("link_source_module_9", {{"i32", 5}}),
         "This rack preset has an invalid value for link_source_module_9"},
        {"bad Caldris data", [](Json& d) { d["state"]["fields"]["cald_state"] = "zz"; },
         "This rack preset has invalid saved data for cald_state"},
        {"state version negative", field("s1_sz_state_version", "-1"),
         "This rack preset has invalid saved data for s1_sz_state_version"},
        {"state version too large", field("s1_sz_state_version", "4294967296"),
         "This rack preset has invalid saved data for s1_sz_state_version"},
        {"state version a float", field("s1_sz_state_version", "2.0"),
         "This rack preset has invalid saved data for s1_sz_state_version"},
        {"patch name of another kind", field("z1_zephyl_preset_name", "3"),
         "This rack preset has invalid saved data for z1_zephyl_preset_name"},
        {"patch name not JSON", field("z2_zephyl_preset_name", "Keys"),
         "This rack preset has invalid saved data for z2_zephyl_preset_name"},
        {"graph an array", field("s1_modular_patch_v1", "[]"),
         "This rack preset has invalid saved data for s1_modular_patch_v1"},
        {"graph a text", field("s1_osc_b_modular_patch_v1", "\"graph\""),
         "This rack preset has invalid saved data for s1_osc_b_modular_patch_v1"},
        {"graph not JSON", field("s1_osc_c_modular_patch_v1", "{"),
         "This rack preset has invalid saved data for s1_osc_c_modular_patch_v1"},
    };
    for (const Case& c : cases) {
        Fixture f;
        Json doc = f.document();
        c.edit(doc);
        fs::create_directories(f.folder);
        write(f.folder / "p.qlry-rack.json", doc.dump(2));
        // Compared again after the load, while host.loads shows that set_state() was not reached.
        // Together they rule out a preset applied in part.
        const fw::PluginState before = f.host.get_state();
        f.load("p");
        EXPECT_EQ(f.panel.message, c.message) << c.what;
        EXPECT_FALSE(f.panel.message_is_success) << c.what;
        EXPECT_FALSE(f.loaded) << c.what;
        EXPECT_EQ(f.host.loads, 0) << c.what;
        EXPECT_EQ(f.host.get_state(), before) << c.what;
    }
}

TEST(RackPresetLoad, OpensOnlyRegularFilesWithinTheLimit) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& p, const fs::path& good)> make;
        std::string message;
    };
    // The panel is given the name directly, without going through its list. The link leads to a
    // valid preset, so it is refused for being a link. Opening a FIFO for reading normally waits
    // for a writer, so a load that blocked there would hang this test.
    const Case cases[] = {
        {"not JSON", [](const fs::path& p, const fs::path&) { write(p, "{\"format\":"); },
         "This rack preset is damaged or incomplete."},
        {"one byte over",
         [](const fs::path& p, const fs::path&) {
             // Blanks alone are not JSON either, so getting the size message and not the damaged
             // one shows that the size is checked first.
             write(p, std::string(kRackPresetSizeLimit + 1, ' '));
         },
         "This rack preset exceeds the size limit."},
        {"symlink swapped in",
         [](const fs::path& p, const fs::path& good) { fs::create_symlink(good, p); },
         "The rack preset must be a file."},
        {"FIFO", [](const fs::path& p, const fs::path&) { ::mkfifo(p.c_str(), 0600); },
         "The rack preset must be a file."},
        {"folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); },
         "The rack preset must be a file."},
        {"missing", [](const fs::path&, const fs::path&) {},
         "Could not read the rack preset. No such file or directory"},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Creates the presets folder as well as the file the link row points at.
        f.save("good");
        c.make(f.folder / "p.qlry-rack.json", f.folder / "good.qlry-rack.json");
        f.load("p");
        EXPECT_EQ(f.panel.message, c.message) << c.what;
        EXPECT_EQ(f.host.loads, 0) << c.what;
    }
}

TEST(RackPresetLoad, MergesThePresetIntoTheCurrentState) {
    Fixture f;
    f.rack->connections->link(4).depth.set_plain_value(-0.5f);
    f.rack->load2.set_plain_value(true);
    // The document is taken here, with depth -0.5 and load2 on. The rack is changed further down,
    // so loaded and kept values can be told apart.
    Json doc = f.document();
    Json& params = doc["state"]["params"];
    for (int n = 1; n <= 32; ++n) params.erase("link_enabled_" + std::to_string(n));
    params.erase("load2");
    params["no_such_param"] = {{"i32", 3}};
    params["module_order"] = {{"i32", 7}};
    // An unknown field is dropped without its text being checked, so this broken JSON does not
    // stop the load. The blanks around the 7 below are valid JSON and reach the host as written.
    doc["state"]["fields"]["no_such_field"] = "{";
    doc["state"]["fields"]["s1_sz_state_version"] = " 7\n";
    doc["state"]["fields"]["z1_zephyl_preset_name"] = "\"Keys\"";
    doc["state"]["version"] = "0.0.1";
    fs::create_directories(f.folder);
    write(f.folder / "Keys.qlry-rack.json", doc.dump(2));

    // The current rack differs: a live route, another depth and order.
    f.rack->connections->link(2).enabled.set_plain_value(true);
    f.rack->connections->link(4).depth.set_plain_value(0.75f);
    f.rack->load2.set_plain_value(false);
    f.load("Keys");

    EXPECT_EQ(f.panel.message, "Loaded Keys");
    EXPECT_TRUE(f.panel.message_is_success);
    EXPECT_TRUE(f.loaded);
    ASSERT_EQ(f.host.loads, 1);
    EXPECT_EQ(f.rack->module_order.value(), 7);
    EXPECT_EQ(f.rack->connections->link(4).depth.value(), -0.5f);
    EXPECT_FALSE(f.rack->load2.value()); // missing: keeps its current value
    // Unlike load2, a missing link_enabled id means off. The route at index 2, switched on just
    // before the load, would otherwise stay live.
    for (std::size_t n = 0; n < Connections::kRoutes; ++n) {
        EXPECT_FALSE(f.rack->connections->link(n).enabled.value()) << n;
    }
    EXPECT_EQ(f.host.last.version, fw::kPluginStateVersion);
    EXPECT_EQ(f.host.last.params.count("no_such_param"), 0u);
    EXPECT_EQ(f.host.last.fields.count("no_such_field"), 0u);
    EXPECT_EQ(f.host.last.fields.at("s1_sz_state_version"), " 7\n");
    EXPECT_EQ(f.host.last.fields.at("z1_zephyl_preset_name"), "\"Keys\"");
}

sarnet::dsp::graph::GraphPatch kick_graph(std::string name) {
    sarnet::dsp::graph::GraphPatch g;
    g.name = std::move(name);
    g.slots = {sarnet::dsp::graph::Slot::make(0, 1)};
    return g;
}

// A graph field is null without a graph and an object with one: a preset
// may hold either, whatever the rack holds when it loads.
TEST(RackPresetLoad, GraphFieldsTakeNullOrAPatchWhateverTheRackHolds) {
    Fixture f;
    auto& sarnet = *f.rack->sarnet;
    // replace() gives something false when it accepts the graph, so ASSERT_FALSE checks for
    // success.
    ASSERT_FALSE(sarnet.instances[0]->board.replace(kick_graph("On A")));
    f.save("Graph on A");
    ASSERT_EQ(f.panel.message, "Saved Graph on A");

    // A fresh rack in the same folder: no graph anywhere.
    auto fresh = Rack::create(false);
    RackHost fresh_host{*fresh};
    // This panel finds the preset because f's XDG_DATA_HOME is still in effect, so both panels use
    // one folder.
    RackPresetPanel fresh_panel;
    bool loaded = false;
    fresh_panel.selected = "Graph on A";
    fresh_panel.load(fresh_host, *fresh, loaded);
    EXPECT_EQ(fresh_panel.message, "Loaded Graph on A");
    EXPECT_TRUE(loaded);
    const auto a = fresh->sarnet->instances[0]->board.snapshot();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "On A");
    EXPECT_FALSE(fresh->sarnet->instances[1]->board.snapshot());

    // The reverse: B holds a graph now, the preset none there; A's graph is
    // replaced by the preset's.
    ASSERT_FALSE(fresh->sarnet->instances[1]->board.replace(kick_graph("On B")));
    ASSERT_FALSE(fresh->sarnet->instances[0]->board.replace(kick_graph("Other")));
    // The panel still has "Graph on A" selected. Clearing loaded keeps the first load's true from
    // passing for this one.
    loaded = false;
    fresh_panel.load(fresh_host, *fresh, loaded);
    EXPECT_TRUE(loaded) << fresh_panel.message.value_or("");
    EXPECT_FALSE(fresh->sarnet->instances[1]->board.snapshot());
    EXPECT_EQ(fresh->sarnet->instances[0]->board.snapshot()->name, "On A");

    // A patch object the module refuses passes the preset check and leaves
    // that instance without a graph.
    Json doc = f.document();
    doc["state"]["fields"]["s1_osc_c_modular_patch_v1"] = R"({"slots":[],"layers":9})";
    write(f.folder / "Refused.qlry-rack.json", doc.dump(2));
    // C gets a graph first; without it, an empty C after the load would prove nothing.
    ASSERT_FALSE(fresh->sarnet->instances[2]->board.replace(kick_graph("On C")));
    fresh_panel.selected = "Refused";
    loaded = false;
    fresh_panel.load(fresh_host, *fresh, loaded);
    EXPECT_TRUE(loaded) << fresh_panel.message.value_or("");
    EXPECT_FALSE(fresh->sarnet->instances[2]->board.snapshot());
}

TEST(RackPresetList, ShowsSavedPresetsInNameOrder) {
    Fixture f;
    f.panel.open();
    EXPECT_TRUE(f.panel.names.empty()); // no folder yet, and no message
    EXPECT_FALSE(f.panel.message.has_value());

    f.save("b");
    f.save("A");
    f.save("a");
    // None of these may be listed: the first is not its own trimmed form, con is reserved, x.txt
    // has another ending, the fourth has an empty name and the last is not valid UTF-8.
    for (const char* stray : {" lead.qlry-rack.json", "con.qlry-rack.json", "x.txt",
                              ".qlry-rack.json", "bad\xff.qlry-rack.json"}) {
        write(f.folder / stray, "{}");
    }
    // The link and the FIFO have acceptable names, so it is their file type that keeps them out,
    // as it does when loading.
    fs::create_symlink(f.folder / "a.qlry-rack.json", f.folder / "link.qlry-rack.json");
    ::mkfifo((f.folder / "fifo.qlry-rack.json").c_str(), 0600);
    // A selection that no file backs is cleared when the panel opens.
    f.panel.selected = "gone";
    f.panel.open();
    EXPECT_EQ(f.panel.names, (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_FALSE(f.panel.selected.has_value());
    EXPECT_FALSE(f.panel.message.has_value());

    f.load(" lead"); // trimmed to a name no preset has
    EXPECT_EQ(f.panel.message, "Could not read the rack preset. No such file or directory");
}

} // namespace
} // namespace quillory::rack
