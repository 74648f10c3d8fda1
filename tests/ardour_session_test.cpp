// Both classes in a real host: Ardour's headless Lua session plays audio
// through the plug-in, changes a parameter, saves the session and opens it
// again in a second process (Ardour cannot restart its engine after closing
// a session in the same process).
//
// Each test runs in a private home that holds ~/.vst3/Quillory.vst3, Ardour's
// VST3 scan cache for it and our MIDI generator script. Without Ardour the
// tests are skipped, except on CI, where a missing Ardour is a failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/temporary_folder.hpp"
#include "tests/command.hpp"

namespace {

namespace fs = std::filesystem;
using quillory::testing::CommandResult;
using quillory::testing::quoted;
using quillory::testing::run;

const fs::path kArdourLua = "/usr/bin/ardour7-lua";
const fs::path kScanner = "/usr/lib/ardour7/ardour-vst3-scanner";
const fs::path kScripts = QUILLORY_ARDOUR_SCRIPTS;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string lua_string(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string base64_decode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) continue; // padding and line breaks
        bits = (bits << 6) | static_cast<std::uint32_t>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

std::string base64_encode(const std::string& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return out;
}

template <typename T> T read_le(const std::string& bytes, std::size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value); // x86-64: little-endian
    return value;
}

template <typename T> void append_le(std::string& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

using Replacements = std::vector<std::pair<std::string, std::string>>;

// Changes the saved state of the VST3 plug-in on a route of a saved session.
// Ardour keeps it as base64 in the processor's <chunk>: a VST3 preset stream
// ("VST3", version, class id, the offset of its chunk list, the chunks, then
// the list of (id, offset, size)), whose "Comp" chunk is our JSON state. Each
// replacement must match exactly once. Returns what went wrong, or "".
std::string rewrite_saved_state(const fs::path& file, const std::string& route,
                                const Replacements& replacements) {
    std::string session = read_file(file);
    const auto tag = session.find("<Route version=\"");
    std::size_t start = std::string::npos;
    for (auto at = tag; at != std::string::npos; at = session.find("<Route ", at + 1)) {
        const auto end = session.find('>', at);
        if (session.substr(at, end - at).find(" name=\"" + route + "\"") != std::string::npos) {
            start = at;
            break;
        }
    }
    if (start == std::string::npos) return "no route " + route;
    const auto next_route = session.find("<Route ", start + 1);
    const auto processor = session.find("type=\"vst3\"", start);
    const auto open = session.find("<chunk>", processor);
    const auto close = session.find("</chunk>", open);
    if (processor == std::string::npos || open == std::string::npos || close == std::string::npos ||
        open > next_route)
        return "no VST3 state on " + route;
    const auto begin = open + std::strlen("<chunk>");
    const std::string blob = base64_decode(session.substr(begin, close - begin));
    if (blob.size() < 48 || blob.compare(0, 4, "VST3") != 0) return "not a VST3 preset stream";
    const auto list = static_cast<std::size_t>(read_le<std::int64_t>(blob, 40));
    if (list + 8 > blob.size() || blob.compare(list, 4, "List") != 0) return "no chunk list";
    const auto entries = read_le<std::int32_t>(blob, list + 4);
    std::vector<std::pair<std::string, std::string>> chunks;
    for (std::int32_t i = 0; i < entries; ++i) {
        const std::size_t entry = list + 8 + 20 * static_cast<std::size_t>(i);
        if (entry + 20 > blob.size()) return "chunk list cut short";
        const auto offset = static_cast<std::size_t>(read_le<std::int64_t>(blob, entry + 4));
        const auto size = static_cast<std::size_t>(read_le<std::int64_t>(blob, entry + 12));
        if (offset > blob.size() || size > blob.size() - offset) return "chunk out of bounds";
        chunks.emplace_back(blob.substr(entry, 4), blob.substr(offset, size));
    }
    bool found = false;
    for (auto& [id, data] : chunks) {
        if (id != "Comp") continue;
        found = true;
        for (const auto& [from, to] : replacements) {
            const auto at = data.find(from);
            if (at == std::string::npos || data.find(from, at + 1) != std::string::npos)
                return "the state does not hold " + from + " once";
            data.replace(at, from.size(), to);
        }
    }
    if (!found) return "no component state";
    std::string out = blob.substr(0, 40);
    std::string table = "List";
    append_le(table, entries);
    std::int64_t offset = 48;
    std::string body;
    for (const auto& [id, data] : chunks) {
        table += id;
        append_le(table, offset);
        append_le(table, static_cast<std::int64_t>(data.size()));
        body += data;
        offset += static_cast<std::int64_t>(data.size());
    }
    append_le(out, offset);
    out += body + table;
    session.replace(begin, close - begin, base64_encode(out));
    write_file(file, session);
    return "";
}

// What a session script reported: its "quillory: key=value" lines.
struct Report {
    CommandResult result;
    std::map<std::string, std::string> values;

    bool has(const std::string& key) const { return values.count(key) != 0; }
    std::string text(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    double number(const std::string& key) const {
        const std::string value = text(key);
        if (value.empty()) return std::nan("");
        char* end = nullptr;
        const double d = std::strtod(value.c_str(), &end);
        return end == value.c_str() ? std::nan("") : d;
    }
};

class ArdourSession : public ::testing::Test {
  protected:
    // Each test has a home of its own, made afresh: ctest runs the tests of
    // this file as separate processes, and other checkouts may run them too.
    void make_home() {
        folder_.emplace();
        ASSERT_FALSE(folder_->path().empty()) << "no temporary folder";
        home_ = folder_->path();
        const fs::path bundle = home_ / ".vst3" / "Quillory.vst3";
        fs::create_directories(bundle.parent_path());
        fs::copy(QUILLORY_BUNDLE, bundle, fs::copy_options::recursive);
        // Ardour trusts its scan cache only when it is newer than the bundle, in
        // whole seconds: the copy is made an hour old before it is scanned.
        const CommandResult aged =
            run("find " + quoted(bundle) + " -exec touch -h -d '-1 hour' {} +");
        ASSERT_EQ(aged.status, 0) << aged.output;
        write_file(home_ / ".config" / "ardour7" / "scripts" / "quillory_test_notes.lua",
                   read_file(kScripts / "quillory_test_notes.lua"));
        const CommandResult scan = run(environment() + " LD_LIBRARY_PATH=/usr/lib/ardour7 " +
                                       quoted(kScanner) + " -f " + quoted(bundle));
        ASSERT_EQ(scan.status, 0) << scan.output;
    }

    void SetUp() override {
        if (!fs::exists(kArdourLua) || !fs::exists(kScanner)) {
            if (std::getenv("CI") != nullptr)
                FAIL() << "Ardour (ardour7-lua) must be installed on CI";
            GTEST_SKIP() << "Ardour is not installed (scripts/setup.sh installs it)";
        }
        make_home();
        if (HasFatalFailure()) return;
        // Ardour crashes creating a session whose parent folder is missing.
        sessions_ = home_ / "sessions";
        fs::create_directories(sessions_);
    }

    std::string environment() const {
        return "HOME=" + quoted(home_) + " XDG_CONFIG_HOME=" + quoted(home_ / ".config") +
               " XDG_CACHE_HOME=" + quoted(home_ / ".cache") +
               " XDG_DATA_HOME=" + quoted(home_ / ".local" / "share");
    }

    // Runs one session script in its own ardour7-lua process, with the
    // variables it reads set in front of it.
    Report play(const std::string& script, const std::string& session,
                const std::string& parameter = "", double value = 0.0) {
        std::string variables = "SESSION_DIR = " + lua_string((sessions_ / session).string()) +
                                "\nSESSION_NAME = " + lua_string(session) + "\n";
        if (!parameter.empty()) {
            std::ostringstream number;
            number.precision(17);
            number << value;
            variables +=
                "PARAMETER = " + lua_string(parameter) + "\nVALUE = " + number.str() + "\n";
        }
        const fs::path file = home_ / (session + "-" + script);
        write_file(file, variables + read_file(kScripts / "common.lua") + "\n" +
                             read_file(kScripts / script));
        Report report;
        report.result = run(environment() + " timeout 120 " + quoted(kArdourLua) + " " +
                            quoted(file) + " </dev/null");
        std::istringstream lines(report.result.output);
        for (std::string line; std::getline(lines, line);) {
            const std::string tag = "quillory: ";
            const auto at = line.find(tag);
            const auto equals = line.find('=', at);
            if (at == std::string::npos || equals == std::string::npos) continue;
            report.values[line.substr(at + tag.size(), equals - at - tag.size())] =
                line.substr(equals + 1);
        }
        return report;
    }

    std::optional<quillory::testing::TemporaryFolder> folder_;
    fs::path home_;
    fs::path sessions_;
};

// A level that sounds and is not absurd: finite, above -60 dB, at most +6 dB.
void expect_sounding(const Report& report, const std::string& prefix) {
    for (const char* channel : {"_level_0", "_level_1"}) {
        const std::string key = prefix + channel;
        ASSERT_TRUE(report.has(key)) << key << "\n" << report.result.output;
        const double level = report.number(key);
        EXPECT_TRUE(std::isfinite(level)) << key;
        EXPECT_GT(level, -60.0) << key;
        EXPECT_LE(level, 6.0) << key;
    }
}

void expect_silent(const Report& report, const std::string& prefix) {
    for (const char* channel : {"_level_0", "_level_1"}) {
        const std::string key = prefix + channel;
        ASSERT_TRUE(report.has(key)) << key << "\n" << report.result.output;
        EXPECT_LT(report.number(key), -90.0) << key;
    }
}

TEST_F(ArdourSession, TheEffectPlaysNoiseKeepsAChangedParameterAndReopens) {
    const std::string parameter = "Q: Decay";
    const double value = 0.25;
    const Report first = play("effect_session.lua", "effect", parameter, value);
    ASSERT_EQ(first.result.status, 0) << first.result.output;
    EXPECT_EQ(first.text("plugin"), "true");
    EXPECT_EQ(first.text("added"), "true");
    ASSERT_EQ(first.text("parameter_found"), "true") << "Ardour does not list " << parameter;
    EXPECT_NEAR(first.number("parameter"), value, 1e-6);
    EXPECT_GE(first.number("position"), 48000.0); // the transport rolled
    expect_sounding(first, "fx");
    EXPECT_EQ(first.text("saved"), "true");

    const Report second = play("reopen_session.lua", "effect", parameter);
    ASSERT_EQ(second.result.status, 0) << second.result.output;
    EXPECT_EQ(second.text("opened"), "true");
    EXPECT_EQ(second.text("fx_plugin"), "Quillory (Audio)") << second.result.output;
    EXPECT_NEAR(second.number("fx_parameter"), value, 1e-6) << second.result.output;
    expect_sounding(second, "fx");
}

TEST_F(ArdourSession, TheInstrumentSoundsForItsNotesOnlyAndReopensWithTheSlotsItsStateLoads) {
    const Report first = play("instrument_session.lua", "instrument");
    ASSERT_EQ(first.result.status, 0) << first.result.output;
    EXPECT_EQ(first.text("plugin"), "true");
    EXPECT_EQ(first.text("generator"), "true");
    EXPECT_EQ(first.text("instruments"), "true");
    expect_sounding(first, "synth");
    // The same instrument without notes stays silent: the sound is the notes'.
    expect_silent(first, "quiet");
    EXPECT_EQ(first.text("saved"), "true");

    // The load switches are not automatable, so no host lists them: they come
    // with the saved state. "sarnet" plays with only the Sarnet slot loaded, so
    // its engine workers start, play and stop inside the host; "unloaded" has
    // no sound module, which shows the edited state is the one restored.
    const fs::path file = sessions_ / "instrument" / "instrument.ardour";
    const std::string ferrant_on = "\"load1\":{\"bool\":true}";
    const std::string ferrant_off = "\"load1\":{\"bool\":false}";
    EXPECT_EQ(rewrite_saved_state(file, "sarnet",
                                  {{ferrant_on, ferrant_off},
                                   {"\"loads\":{\"bool\":false}", "\"loads\":{\"bool\":true}"}}),
              "");
    EXPECT_EQ(rewrite_saved_state(file, "unloaded", {{ferrant_on, ferrant_off}}), "");

    const Report second = play("reopen_session.lua", "instrument");
    ASSERT_EQ(second.result.status, 0) << second.result.output;
    for (const char* route : {"synth", "quiet", "sarnet", "unloaded"})
        EXPECT_EQ(second.text(std::string(route) + "_plugin"), "Quillory (Midi)") << route;
    expect_sounding(second, "synth");
    expect_sounding(second, "sarnet");
    expect_silent(second, "quiet");
    expect_silent(second, "unloaded");
}

} // namespace
