// The plug-in file as a whole: what it exports, how it loads, and what a
// real host's scanner reads from it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/command.hpp"
#include "tools/quillory-host/module.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillory::host;

using quillory::testing::CommandResult;
using quillory::testing::quoted;
using quillory::testing::run;

// nm lists the dynamic symbols the binary defines, and the comparison of whole sets fails for a
// missing entry point as well as for an extra one.
TEST(Bundle, ExportsOnlyTheEntryPoints) {
    const fs::path binary = Module::binary_path(QUILLORY_BUNDLE);
    EXPECT_EQ(binary.filename(), "Quillory.so");
    EXPECT_EQ(binary.parent_path().parent_path().filename(), "Contents");
    const CommandResult nm = run(std::string(QUILLORY_NM) + " -D --defined-only " + quoted(binary));
    ASSERT_EQ(nm.status, 0) << nm.output;
    std::set<std::string> names;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        const auto blank = line.rfind(' ');
        // The name is what follows the last blank: "0000000000001230 T ModuleExit" gives
        // "ModuleExit". The set drops repeats and sorts, so the order nm prints in does not
        // matter.
        if (blank != std::string::npos) names.insert(line.substr(blank + 1));
    }
    EXPECT_EQ(names, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit",
                                            "bundleEntry", "bundleExit"}))
        << nm.output;
}

TEST(Bundle, BindsEverySymbolWhenLoaded) {
    // Lazy binding would resolve a function the first time it is called,
    // on whatever thread calls it first: the audio thread among them.
    const fs::path binary = Module::binary_path(QUILLORY_BUNDLE);
    const CommandResult dynamic = run(std::string(QUILLORY_READELF) + " -d " + quoted(binary));
    ASSERT_EQ(dynamic.status, 0) << dynamic.output;
    EXPECT_TRUE(std::regex_search(dynamic.output, std::regex(R"(\(FLAGS\)\s+BIND_NOW)")))
        << dynamic.output;
    // The dot does not match a line break, so NOW has to stand on the FLAGS_1 line itself, and the
    // word boundaries keep it from matching inside a longer flag name.
    EXPECT_TRUE(std::regex_search(dynamic.output, std::regex(R"(\(FLAGS_1\)\s+Flags:.*\bNOW\b)")))
        << dynamic.output;
}

// The loop destroys each module before the next round loads it again; a and b are then open
// together, which covers overlapping loads as well as successive ones.
TEST(Bundle, LoadsAgainInTheSameProcess) {
    // A second ModuleEntry in the process installs nothing new and still works.
    for (int round = 0; round < 3; ++round) {
        Module module(QUILLORY_BUNDLE);
        EXPECT_EQ(module.factory()->countClasses(), 2);
    }
    Module a(QUILLORY_BUNDLE);
    Module b(QUILLORY_BUNDLE);
    // Both modules are still alive here, so different addresses do mean two factory objects; a
    // factory already released could have had its address used again.
    EXPECT_NE(a.factory().get(), b.factory().get());
}

TEST(Bundle, RefusesWhatIsNotABundle) {
    EXPECT_THROW(Module("/nonexistent/Nothing.vst3"), HostError);
    const fs::path empty = fs::path(testing::TempDir()) / "Empty.vst3";
    fs::create_directories(empty);
    // The braces matter: Module(empty) as a statement would declare a new variable called empty
    // instead of building a Module from the path. The folder exists but holds nothing, a different
    // case from the missing path above.
    EXPECT_THROW(Module{empty}, HostError);
}

TEST(QuilloryHost, InfoListsFactoryAndClasses) {
    const CommandResult info =
        run(std::string(QUILLORY_HOST_EXE) + " info " + quoted(QUILLORY_BUNDLE));
    ASSERT_EQ(info.status, 0) << info.output;
    for (const char* text :
         {"Vendor:  Olvenmark", "Classes: 2", "Quillory (Audio)", "Quillory (Midi)",
          "Subcategories: Fx", "Subcategories: Instrument", "SDK version:   VST 3.6.14",
          "Event inputs: \"Note Input\" (16 ch, main)"}) {
        EXPECT_NE(info.output.find(text), std::string::npos) << text << "\n" << info.output;
    }
    // Both classes list the same 3,931 parameters (1,851 real, 2,080 MIDI controllers).
    const std::string count = "Parameters:    3931 (";
    const auto at = info.output.find(count);
    ASSERT_NE(at, std::string::npos) << info.output.substr(0, 2000);
    // The search goes on one character after the first match, so a single listing is not enough:
    // each of the two classes has to print the line. The " (" at the end of the text stops a
    // longer number such as 39310 from matching.
    EXPECT_NE(info.output.find(count, at + 1), std::string::npos);
    // A render without an output file has to end with a non-zero status and say which option is
    // needed. The status alone would also accept a failure for some other reason.
    const CommandResult bad = run(std::string(QUILLORY_HOST_EXE) + " render " +
                                  quoted(QUILLORY_BUNDLE) + " --class midi");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find("needs --out"), std::string::npos) << bad.output;
}

TEST(ArdourScanner, ListsBothClasses) {
    const fs::path scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
    if (!fs::exists(scanner)) GTEST_SKIP() << "ardour-vst3-scanner is not installed";
    const fs::path home = fs::path(testing::TempDir()) / "ardour-scan-home";
    // The folder has a fixed name, so a cache from an earlier run could still lie there and pass
    // for the result of this scan.
    fs::remove_all(home);
    fs::create_directories(home / "cache");
    const CommandResult scan = run(
        "HOME=" + quoted(home) + " XDG_CACHE_HOME=" + quoted(home / "cache") +
        " LD_LIBRARY_PATH=/usr/lib/ardour7 " + quoted(scanner) + " -f " + quoted(QUILLORY_BUNDLE));
    ASSERT_EQ(scan.status, 0) << scan.output;
    std::string cache;
    // The scan picks the cache file's name, so it is found by its extension. assign() replaces the
    // text, so with several files the last one visited counts, and both classes must be in that
    // one.
    for (const auto& entry : fs::recursive_directory_iterator(home / "cache")) {
        if (entry.path().extension() == ".v3i") {
            std::ifstream in(entry.path());
            cache.assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    ASSERT_FALSE(cache.empty()) << "no scanner cache written\n" << scan.output;
    const struct {
        const char* uid;
        const char* name;
        const char* category;
        const char* inputs;
    } classes[] = {{"4F6C766E5175696C6C6F727946583031", "Quillory (Audio)", "Fx", "2"},
                   {"4F6C766E5175696C6C6F7279494E3031", "Quillory (Midi)", "Instrument", "0"}};
    for (const auto& c : classes) {
        // The name's parentheses are escaped, "Quillory (Audio)" becoming "Quillory \(Audio\)";
        // unescaped they would form a group and match the name without them. [^>]* cannot pass the
        // end of a tag, so all the attributes must come from the same record and not partly from
        // the other class.
        const std::regex record(std::string("<VST3Info uid=\"") + c.uid + "\" name=\"" +
                                std::regex_replace(c.name, std::regex(R"([()])"), R"(\$&)") +
                                "\" vendor=\"Olvenmark\" category=\"" + c.category +
                                "\" version=\"0.6.3\" sdk-version=\"VST 3.6.14\"[^>]* n_inputs=\"" +
                                c.inputs + "\" n_outputs=\"2\"[^>]* n_midi_inputs=\"1\"");
        EXPECT_TRUE(std::regex_search(cache, record)) << c.name << "\n" << cache;
    }
}

} // namespace
