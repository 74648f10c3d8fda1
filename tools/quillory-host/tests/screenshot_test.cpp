// quillory-host's screenshot command on the X display of $DISPLAY: the
// editor opens in a real X11 parent window, draws its frames on the host's
// run loop and the saved picture is the editor's styled window at the size
// the editor asked for with the parameters given.
#include <gtest/gtest.h>

#include "testing/x_server.hpp"
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/platform/window_shell.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the host program with arguments; its exit status.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit ends the child without running the test program's
        // exit handlers or flushing its copied output buffers a second time, and 127 is a status
        // that no test here expects.
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A program killed by a signal gives -1, so a crash can't pass for status 0 or for the 1
    // expected of refused options.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t count_colour(const quillory::framework::platform::Image& image, std::uint8_t r,
                         std::uint8_t g, std::uint8_t b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        n += image.rgba[i] == r && image.rgba[i + 1] == g && image.rgba[i + 2] == b;
    }
    return n;
}

// Pixels within tolerance of a colour in every channel.
std::size_t count_near(const quillory::framework::platform::Image& image, int r, int g, int b,
                       int tolerance) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        // The bytes are promoted to int before the subtraction, so a difference may be negative
        // and abs sees its true size: 9 against 36 is 27, within a tolerance of 30.
        n += std::abs(image.rgba[i] - r) <= tolerance &&
             std::abs(image.rgba[i + 1] - g) <= tolerance &&
             std::abs(image.rgba[i + 2] - b) <= tolerance;
    }
    return n;
}

TEST(Screenshot, ShowsTheStyledEditorAtItsFittedSize) {
    std::string why;
    if (::quillory::testing::display_for_checks(why).empty()) GTEST_SKIP() << why;
    // Tells Mesa to render in software, so the picture doesn't depend on a graphics card; the
    // child started by run inherits it.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

    struct Case {
        std::string name;
        std::string plugin_class;
        std::vector<std::string> sets;
        std::uint32_t width, height;
    };
    // All four are 1040 wide; the loaded modules change the height alone. The expected heights
    // differ from case to case, which also keeps the file names below apart.
    const std::vector<Case> cases = {
        {"instrument as it comes (one Ferrant slot)", "midi", {}, 1040, 718},
        {"every module off", "audio", {"load1=0"}, 1040, 348},
        {"Caldris alone asks for its fitted height", "audio", {"loadcald=1", "load1=0"}, 1040, 673},
        {"Selvane beside a Ferrant slot", "midi", {"loadsv=1"}, 1040, 786},
    };
    // The process id keeps test programs running at the same time out of each other's folder.
    const fs::path dir =
        fs::temp_directory_path() / ("quillory-screenshot-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path png = dir / "shot.png";
        // Without this, a run that exits with 0 but writes nothing would be judged by the previous
        // case's picture.
        fs::remove(png);
        // One pixel per unit whatever the display's Xft.dpi says.
        std::vector<std::string> args = {QUILLORY_HOST_PROGRAM,
                                         "screenshot",
                                         QUILLORY_BUNDLE,
                                         "--class",
                                         c.plugin_class,
                                         "--frames",
                                         "12",
                                         "--scale",
                                         "1",
                                         "--out",
                                         png.string()};
        for (const std::string& s : c.sets) {
            args.push_back("--set");
            args.push_back(s);
        }
        ASSERT_EQ(run(args), 0);
        std::ifstream in(png, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        quillory::framework::platform::Image picture;
        std::string error;
        ASSERT_TRUE(quillory::framework::platform::decode_png(bytes, picture, error)) << error;
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        // The editor drew over the parent's black: its faceplate backing,
        // the window fill of its windows or its text colour show.
        const std::size_t pixels = std::size_t{picture.width} * picture.height;
        const std::size_t black = count_colour(picture, 0, 0, 0);
        // (Text is anti-aliased, so its colour is taken with some room.)
        const std::size_t styled = count_colour(picture, 5, 5, 5) +
                                   count_colour(picture, 9, 11, 12) +
                                   count_near(picture, 36, 242, 244, 40);
        EXPECT_LT(black, pixels / 2);
        // One styled pixel is enough. The three colours can't count a pixel twice: the tolerant
        // one needs green of at least 202, far above the two dark fills.
        EXPECT_GT(styled, 0u);
        // Optional: with the variable set, each picture is kept under its class and height, such
        // as midi-718.png. The folder must already exist, since copy_file does not create it.
        if (const char* keep = std::getenv("QUILLORY_SHOT_DIR")) {
            fs::copy_file(
                png, fs::path(keep) / (c.plugin_class + "-" + std::to_string(c.height) + ".png"),
                fs::copy_options::overwrite_existing);
        }
    }
    // The error_code form reports a failed cleanup without throwing, so it can't fail the test. A
    // failed ASSERT returns earlier and leaves the folder in place.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// Pixels of the Sarnet chassis' dark violet glaze: blue above red above
// green, all dark.
std::size_t count_violet(const quillory::framework::platform::Image& image) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        const int r = image.rgba[i], g = image.rgba[i + 1], b = image.rgba[i + 2];
        // (30, 20, 40) counts. Neutral (20, 20, 20) fails the strict order, near-grey (21, 20, 22)
        // fails the gap of 6 between blue and green, and the pale text colour checked below fails
        // the limit of 70.
        n += b > r && r > g && b < 70 && b - g >= 6;
    }
    return n;
}

TEST(Screenshot, ShowsTheSarnetPanelOnItsCeramicChassis) {
    std::string why;
    if (::quillory::testing::display_for_checks(why).empty()) GTEST_SKIP() << why;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const fs::path dir =
        fs::temp_directory_path() / ("quillory-sarnet-shot-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // As it comes (Learning Oscillator on A) and with A on Memory Material.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"s1_engine=0"}}) {
        SCOPED_TRACE(extra.empty() ? "Learning Oscillator" : "Memory Material");
        const fs::path png = dir / "shot.png";
        fs::remove(png);
        std::vector<std::string> args = {QUILLORY_HOST_PROGRAM,
                                         "screenshot",
                                         QUILLORY_BUNDLE,
                                         "--class",
                                         "midi",
                                         "--set",
                                         "load1=0",
                                         "--set",
                                         "loads=1",
                                         "--frames",
                                         "30",
                                         "--out",
                                         png.string()};
        for (const std::string& s : extra) {
            args.push_back("--set");
            args.push_back(s);
        }
        ASSERT_EQ(run(args), 0);
        std::ifstream in(png, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        quillory::framework::platform::Image picture;
        std::string error;
        ASSERT_TRUE(quillory::framework::platform::decode_png(bytes, picture, error)) << error;
        const std::size_t pixels = std::size_t{picture.width} * picture.height;
        // The chassis covers most of the module area, the panel's pale
        // violet text shows, and the placeholder's plate does not.
        EXPECT_GT(count_violet(picture), pixels / 3);
        // The tolerance admits red 203 to 255, green 192 to 252 and blue from 215 up, so lightly
        // blended edges of the letters count too.
        EXPECT_GT(count_near(picture, 233, 222, 245, 30), 40u);
        // This plate colour has green above red, so count_violet never counts it, and this
        // separate limit of 1% is what shows that the placeholder is gone.
        EXPECT_LT(count_colour(picture, 9, 12, 13), pixels / 100);
        if (const char* keep = std::getenv("QUILLORY_SHOT_DIR")) {
            fs::copy_file(png,
                          fs::path(keep) / (extra.empty() ? "sarnet.png" : "sarnet-memory.png"),
                          fs::copy_options::overwrite_existing);
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// Each case must end with status 1 exactly: 127 from a failed execv or -1 from a crash would fail
// the check, so a pass means the program itself refused the option.
TEST(Screenshot, RefusesBadOptions) {
    std::string why;
    if (::quillory::testing::display_for_checks(why).empty()) GTEST_SKIP() << why;
    const std::string out = (fs::temp_directory_path() / "quillory-never-written.png").string();
    // An unknown name, a value outside 0..1, a setting without =value, a frame count of zero and
    // one that isn't a number.
    const std::vector<std::vector<std::string>> cases = {
        {"--set", "no_such_parameter=1"},
        {"--set", "load1=2"},
        {"--set", "load1"},
        {"--frames", "0"},
        {"--frames", "ten"},
    };
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra[0] + " " + extra[1]);
        std::vector<std::string> args = {QUILLORY_HOST_PROGRAM, "screenshot", QUILLORY_BUNDLE,
                                         "--out", out};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(run(args), 1);
        // A refused run must leave no picture behind. All cases share the one path, so a file
        // written by an early case fails the later ones too.
        EXPECT_FALSE(fs::exists(out));
    }
}

} // namespace

// The Sarnet slot's engine visual for Memory Material, Kick Foundry,
// Material Piano, Learning Oscillator and Ubiquitin on oscillator A: the
// visual region of each picture differs from every other.
TEST(Screenshot, TheSarnetVisualShowsEachEngine) {
    std::string why;
    if (::quillory::testing::display_for_checks(why).empty()) GTEST_SKIP() << why;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const fs::path dir =
        fs::temp_directory_path() / ("quillory-sarnet-visual-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Normalized values of s1_engine, in the order of the names above; the pictures are stored in
    // the same order, so one index serves both lists in the messages below.
    const std::vector<std::string> engines = {"0", "0.0556", "0.5556", "0.6667", "1"};
    std::vector<quillory::framework::platform::Image> pictures;
    for (const std::string& engine : engines) {
        SCOPED_TRACE(engine);
        const fs::path png = dir / ("engine-" + engine + ".png");
        // run hands the arguments to execv without a shell, so the title with spaces arrives whole
        // and needs no quoting.
        ASSERT_EQ(run({QUILLORY_HOST_PROGRAM, "screenshot", QUILLORY_BUNDLE, "--class", "midi",
                       "--set", "load1=0", "--set", "Load Sarnet Zephyl=1", "--set",
                       "s1_engine=" + engine, "--frames", "12", "--out", png.string()}),
                  0);
        std::ifstream in(png, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        quillory::framework::platform::Image picture;
        std::string error;
        ASSERT_TRUE(quillory::framework::platform::decode_png(bytes, picture, error)) << error;
        // The comparison below reads x up to 709 and y up to 479 without a bounds check, so
        // smaller pictures must stop the test here.
        ASSERT_GE(picture.width, 720u);
        ASSERT_GE(picture.height, 490u);
        pictures.push_back(std::move(picture));
    }
    // Inside the visual's frame (the panel fitted into the 1040-point wide
    // window): pixels that differ between two pictures.
    const auto differing = [](const quillory::framework::platform::Image& a,
                              const quillory::framework::platform::Image& b) {
        // The region holds 360 * 340 = 122400 pixels, so the limit of 2000 asks for a difference
        // in roughly 1.6% of them.
        std::size_t n = 0;
        for (std::uint32_t y = 140; y < 480; ++y) {
            for (std::uint32_t x = 350; x < 710; ++x) {
                // Each picture is indexed by its own width, as the two need not match. At width
                // 1040, x 350 and y 140 give (145600 + 350) * 4 = 583800.
                const std::size_t i = (std::size_t{y} * a.width + x) * 4;
                const std::size_t j = (std::size_t{y} * b.width + x) * 4;
                n += a.rgba[i] != b.rgba[j] || a.rgba[i + 1] != b.rgba[j + 1] ||
                     a.rgba[i + 2] != b.rgba[j + 2];
            }
        }
        return n;
    };
    for (std::size_t a = 0; a < pictures.size(); ++a) {
        for (std::size_t b = a + 1; b < pictures.size(); ++b) {
            EXPECT_GT(differing(pictures[a], pictures[b]), 2000u)
                << "engines " << engines[a] << " and " << engines[b];
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
