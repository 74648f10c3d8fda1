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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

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

TEST_F(ArdourSession, TheInstrumentSoundsForItsNotesOnlyAndReopens) {
    const Report first = play("instrument_session.lua", "instrument");
    ASSERT_EQ(first.result.status, 0) << first.result.output;
    EXPECT_EQ(first.text("plugin"), "true");
    EXPECT_EQ(first.text("generator"), "true");
    EXPECT_EQ(first.text("instruments"), "true");
    expect_sounding(first, "synth");
    // The same instrument without notes stays silent: the sound is the notes'.
    for (const char* key : {"quiet_level_0", "quiet_level_1"}) {
        ASSERT_TRUE(first.has(key)) << first.result.output;
        EXPECT_LT(first.number(key), -90.0) << key;
    }
    EXPECT_EQ(first.text("saved"), "true");

    const Report second = play("reopen_session.lua", "instrument");
    ASSERT_EQ(second.result.status, 0) << second.result.output;
    EXPECT_EQ(second.text("synth_plugin"), "Quillory (Midi)") << second.result.output;
    EXPECT_EQ(second.text("quiet_plugin"), "Quillory (Midi)");
    expect_sounding(second, "synth");
}

} // namespace
