// quillory-host: a small VST3 host for the command line.
//   quillory-host info BUNDLE
//   quillory-host render BUNDLE --class audio|midi [--in in.wav] [--notes ...]
//                        [--set id=value ...] --out out.wav
//   quillory-host screenshot BUNDLE --class audio|midi [--set id=value ...]
//                            [--frames N] [--scale F] --out shot.png
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/quillory-host/editor.hpp"
#include "tools/quillory-host/instance.hpp"
#include "tools/quillory-host/module.hpp"
#include "tools/quillory-host/render.hpp"

namespace {

using namespace quillory;
using namespace quillory::host;

// Goes to standard output when help is asked for and to standard error when the command line is
// wrong. The option ranges it mentions are checked in the command functions below, so both need to
// change together.
constexpr const char* kUsage =
    "Usage:\n"
    "  quillory-host info BUNDLE\n"
    "  quillory-host render BUNDLE --class audio|midi [--in IN.wav] [--notes "
    "PITCH:START:LENGTH[:VEL],...]\n"
    "                       [--set ID=VALUE ...] [--rate HZ] [--block N] [--tail SECONDS] --out "
    "OUT.wav\n"
    "  quillory-host screenshot BUNDLE --class audio|midi [--set ID=VALUE ...] [--frames N] "
    "[--scale F] --out SHOT.png\n"
    "\n"
    "render runs the plug-in offline and writes a 32-bit float WAV. Without --in the effect\n"
    "plays a built-in demo signal and the instrument a built-in note sequence. --set takes a\n"
    "parameter id (or its title) and a normalized value 0..1.\n"
    "\n"
    "screenshot sets the parameters of --set (as for render), opens the editor in a window on\n"
    "$DISPLAY, lets it draw N frames (default 30) on the host's run loop, applying the sizes it\n"
    "asks for, and writes the window's picture as a PNG. --scale F (above 0, at most 4) is the\n"
    "content scale the host gives the editor, so the picture is the editor's size times F;\n"
    "without it the editor takes the display's (Xft.dpi / 96). A picture larger than the\n"
    "screen cannot be read: give Xvfb a screen large enough (xvfb-run -s \"-screen 0 "
    "4200x3800x24\").\n";

// Every type other than kMain is shown as aux.
std::string bus_type(std::int32_t type) {
    return type == vst3::kMain ? "main" : "aux";
}

// Prints the factory's data, then one section per class. Audio effect classes are also
// instantiated to list their buses and parameters, and a class that fails to instantiate is noted
// in the output without affecting the exit code of 0.
int info(const std::string& bundle) {
    Module module(bundle);
    const FactoryInfo factory = module.factory_info();
    std::cout << "Bundle:  " << module.path().string() << "\n"
              << "Vendor:  " << factory.vendor << "\n"
              << "URL:     " << factory.url << "\n"
              << "E-mail:  " << factory.email << "\n"
              << "Flags:   " << factory.flags << "\n";
    const std::vector<ClassInfo> classes = module.classes();
    std::cout << "Classes: " << classes.size() << "\n";
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const ClassInfo& c = classes[i];
        std::cout << "\n[" << i << "] " << c.name << "\n"
                  << "  Class id:      " << to_hex(c.class_id) << "\n"
                  << "  Category:      " << c.category << "\n"
                  << "  Subcategories: " << c.subcategories << "\n"
                  << "  Vendor:        " << c.vendor << "\n"
                  << "  Version:       " << c.version << "\n"
                  << "  SDK version:   " << c.sdk_version << "\n"
                  << "  Class flags:   " << c.class_flags << "\n"
                  << "  Cardinality:   " << c.cardinality << "\n";
        // A module can also list other classes, such as separate edit controllers, which cannot be
        // created as components. Their section ends with the factory's data.
        if (c.category != vst3::kVstAudioEffectClass) continue;
        try {
            // Lives only inside the try block, so each instance is torn down before the next class
            // is created.
            Instance instance(module, c.class_id);
            for (auto [type, dir, label] :
                 {std::tuple{vst3::kAudio, vst3::kInput, "Audio inputs"},
                  std::tuple{vst3::kAudio, vst3::kOutput, "Audio outputs"},
                  std::tuple{vst3::kEvent, vst3::kInput, "Event inputs"},
                  std::tuple{vst3::kEvent, vst3::kOutput, "Event outputs"}}) {
                std::cout << "  " << label << ":";
                const auto buses = instance.buses(type, dir);
                if (buses.empty()) std::cout << " none";
                for (const BusRecord& bus : buses) {
                    std::cout << " \"" << bus.name << "\" (" << bus.channels << " ch, "
                              << bus_type(bus.bus_type) << ")";
                }
                std::cout << "\n";
            }
            const std::vector<ParameterRecord> parameters = instance.parameters();
            std::size_t hidden = 0;
            for (const ParameterRecord& p : parameters)
                hidden += (p.flags & vst3::ParameterInfo::kIsHidden) != 0;
            std::cout << "  Parameters:    " << parameters.size() << " (" << hidden << " hidden)\n";
            for (const ParameterRecord& p : parameters) {
                if ((p.flags & vst3::ParameterInfo::kIsHidden) != 0) continue;
                // The units are wrapped in brackets only when there are some: "dB" prints as "
                // [dB]" and an empty string prints nothing. The joined temporary string lives
                // until the printf call has finished, so its c_str() stays valid for the call.
                std::printf("    %10u  %s%s%s  default %.6g  steps %d  unit %d  flags 0x%x\n", p.id,
                            p.title.c_str(), p.units.empty() ? "" : " [",
                            p.units.empty() ? "" : (p.units + "]").c_str(), p.default_normalized,
                            p.step_count, p.unit_id, static_cast<unsigned>(p.flags));
            }
        } catch (const HostError& e) {
            // Only a HostError is handled per class. Other exceptions leave info and end the
            // program through main.
            std::cout << "  (could not create an instance: " << e.what() << ")\n";
        }
    }
    return 0;
}

std::pair<std::string, double> parse_setting(const std::string& setting) {
    // Splits at the last equals sign, so a parameter title may contain one itself: "A=B=0.5" gives
    // the title "A=B" and the value 0.5.
    const auto eq = setting.rfind('=');
    // Position 0 means that nothing stands before the sign, as in "=0.5", which is refused like a
    // missing sign.
    if (eq == std::string::npos || eq == 0)
        throw HostError("--set takes ID=VALUE, got \"" + setting + "\".");
    try {
        return {setting.substr(0, eq), std::stod(setting.substr(eq + 1))};
    } catch (const std::logic_error&) {
        throw HostError("--set takes ID=VALUE with a number, got \"" + setting + "\".");
    }
}

// argv starts at the first word after the bundle path. All options are read and checked before the
// plug-in is loaded, so a mistyped command line runs no plug-in code.
int render_command(const std::string& bundle, int argc, char** argv) {
    RenderOptions options;
    std::string out;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference and moves it on, so the loop does not take the value for the
        // next option. It must therefore be called exactly once per option that has a value.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw HostError("The option " + arg + " needs a value.");
            return argv[++i];
        };
        if (arg == "--class") {
            options.class_name = value();
        } else if (arg == "--in") {
            options.input = value();
        } else if (arg == "--notes") {
            options.notes = value();
        } else if (arg == "--set") {
            // Settings add up in the order given, whereas repeating an option such as --out
            // replaces its earlier value.
            options.settings.push_back(parse_setting(value()));
        } else if (arg == "--out") {
            out = value();
        } else if (arg == "--rate" || arg == "--block" || arg == "--tail") {
            // Read once before the three comparisons, because a second call to value() would
            // swallow the following word.
            const std::string text = value();
            try {
                if (arg == "--rate") options.sample_rate = std::stod(text);
                if (arg == "--block") options.block_size = std::stoi(text);
                if (arg == "--tail") options.tail_seconds = std::stod(text);
            } catch (const std::logic_error&) {
                throw HostError("The option " + arg + " takes a number, got \"" + text + "\".");
            }
            // Written as a negated comparison so that a rate of "nan", which std::stod accepts, is
            // refused as well: every comparison with NaN is false.
            if (options.block_size <= 0 || !(options.sample_rate > 0.0))
                throw HostError("Rate and block must be positive.");
        } else {
            throw HostError("Unknown option \"" + arg + "\".");
        }
    }
    if (out.empty()) throw HostError("render needs --out OUT.wav.");
    Module module(bundle);
    // The whole result is rendered into memory before the output is written, so an exception while
    // rendering leaves no partly written file.
    const AudioBuffer audio = render(module, options);
    write_wav(out, audio);
    std::cout << "Wrote " << out << " (" << audio.channels.size() << " channels, " << audio.frames()
              << " frames at " << audio.sample_rate << " Hz)\n";
    return 0;
}

// Works like render_command, but frames and scale must match their whole text, and the checks
// again come before the plug-in is loaded.
int screenshot_command(const std::string& bundle, int argc, char** argv) {
    ScreenshotOptions options;
    std::string out;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option here takes a value, so one check in front serves them all. As a result, an
        // unknown option that comes last is reported as needing a value, and one followed by
        // another word as unknown.
        if (i + 1 >= argc) throw HostError("The option " + arg + " needs a value.");
        if (arg == "--class") {
            options.class_name = argv[++i];
        } else if (arg == "--out") {
            out = argv[++i];
        } else if (arg == "--set") {
            options.settings.push_back(parse_setting(argv[++i]));
        } else if (arg == "--frames") {
            const std::string text = argv[++i];
            try {
                std::size_t used = 0;
                options.frames = std::stoi(text, &used);
                // std::stoi stops quietly at the first character that does not fit. For "30x" it
                // returns 30 with used = 2 while the text has 3 characters, so this throws and the
                // handler just below turns it into the usual message.
                if (used != text.size()) throw std::invalid_argument(text);
            } catch (const std::logic_error&) {
                throw HostError("--frames takes a whole number, got \"" + text + "\".");
            }
            // Both ends are allowed: 1 and 100000 pass, 0 and 100001 do not.
            if (options.frames < 1 || options.frames > 100000)
                throw HostError("--frames takes 1 to 100000.");
        } else if (arg == "--scale") {
            const std::string text = argv[++i];
            try {
                std::size_t used = 0;
                options.scale = std::stof(text, &used);
                if (used != text.size()) throw std::invalid_argument(text);
            } catch (const std::logic_error&) {
                throw HostError("--scale takes a number, got \"" + text + "\".");
            }
            // The range is tested positively and then negated, so NaN fails it too. A scale of
            // exactly 4 passes and 0 does not. Without --scale this check is not reached and the
            // option keeps its default.
            if (!(options.scale > 0.0f && options.scale <= 4.0f))
                throw HostError("--scale takes a number above 0 and at most 4.");
        } else {
            throw HostError("Unknown option \"" + arg + "\".");
        }
    }
    if (out.empty()) throw HostError("screenshot needs --out SHOT.png.");
    Module module(bundle);
    screenshot(module, options, out);
    std::cout << "Wrote " << out << "\n";
    return 0;
}

} // namespace

// The exit code is 0 on success, 1 when a command throws, and 2 when the command line has too few
// words or an unknown command.
int main(int argc, char** argv) {
    try {
        // Comes before the count check because a lone --help makes argc 2, which would otherwise
        // be treated as a usage error.
        if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
            std::cout << kUsage;
            return 0;
        }
        if (argc < 3) {
            std::cerr << kUsage;
            return 2;
        }
        const std::string command = argv[1];
        if (command == "info") return info(argv[2]);
        // Skips the program name, the command and the bundle. For "quillory-host render B --out
        // o.wav" argc is 5, so the function gets 2 words, starting with "--out".
        if (command == "render") return render_command(argv[2], argc - 3, argv + 3);
        if (command == "screenshot") return screenshot_command(argv[2], argc - 3, argv + 3);
        std::cerr << "Unknown command \"" << command << "\".\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "quillory-host: " << e.what() << "\n";
        return 1;
    }
}
