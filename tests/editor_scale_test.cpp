// The real plug-in's editor photographed by `quillory-host screenshot
// --scale F` under a private X server with a screen large enough for a 2×
// picture: the rack, Caldris and Selvane faceplates at 1, 1.5 and 2 are the
// editor's size times F, and Caldris's small engraved texts at 1 keep what
// the 2× picture shows of them (their contrast and their shape), instead of
// breaking into the noise of a picture sampled far below its size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "framework/platform/window_shell.hpp"
#include "testing/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using quillory::framework::platform::Image;

// Load switches that show one faceplate: every module off but the one named.
struct Faceplate {
    const char* name;
    const char* on; // the load switch left on; none for the empty rack
};
constexpr Faceplate kFaceplates[] = {
    {"rack", nullptr}, {"caldris", "loadcald"}, {"selvane", "loadsv"}};
constexpr const char* kLoads[] = {"load1", "load2", "loads", "loadsv", "loadcald"};

class EditorScale : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        std::string why;
        const std::string display = server_.start(why, "4200x3800x24");
        if (display.empty()) GTEST_SKIP() << why;
        setenv("DISPLAY", display.c_str(), 1);
        folder_ = fs::temp_directory_path() / ("quillory-scale-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The command's exit status; the picture in `shot` when it wrote one.
    int screenshot(const Faceplate& plate, const std::string& scale, Image& shot) {
        const fs::path png = folder_ / (std::string(plate.name) + "-" + scale + ".png");
        std::string command = std::string(QUILLORY_HOST_EXE) + " screenshot " + QUILLORY_BUNDLE +
                              " --class audio --frames 20 --scale " + scale;
        for (const char* load : kLoads) {
            const bool on = plate.on != nullptr && std::string(load) == plate.on;
            command += std::string(" --set ") + load + (on ? "=1" : "=0");
        }
        command += " --out " + png.string() + " > /dev/null 2>&1";
        const int status = std::system(command.c_str());
        if (status != 0) return status;
        std::ifstream in(png, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        std::string error;
        EXPECT_TRUE(quillory::framework::platform::decode_png(bytes, shot, error)) << error;
        if (const char* keep = std::getenv("QUILLORY_SCALE_SHOTS")) {
            fs::copy_file(png, fs::path(keep) / png.filename(),
                          fs::copy_options::overwrite_existing);
        }
        return 0;
    }

    quillory::testing::XServer server_;
    fs::path folder_;
};

double luminance(const Image& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.rgba[(std::size_t{y} * image.width + x) * 4];
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
}

// The luminance of a box of the window in editor units, read from a picture
// of `factor` pixels per unit: each unit the mean of its pixels.
std::vector<double> crop(const Image& image, int factor, int x0, int y0, int x1, int y1) {
    std::vector<double> out;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            double sum = 0.0;
            for (int j = 0; j < factor; ++j) {
                for (int i = 0; i < factor; ++i) {
                    sum += luminance(image, static_cast<std::uint32_t>(x * factor + i),
                                     static_cast<std::uint32_t>(y * factor + j));
                }
            }
            out.push_back(sum / (factor * factor));
        }
    }
    return out;
}

double spread(const std::vector<double>& values) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return *hi - *lo;
}

TEST_F(EditorScale, ScreenshotsAreTheEditorsSizeTimesTheScale) {
    std::map<std::string, Image> caldris;
    for (const Faceplate& plate : kFaceplates) {
        Image one;
        ASSERT_EQ(screenshot(plate, "1", one), 0) << plate.name;
        ASSERT_EQ(one.width, 1040u) << plate.name;
        ASSERT_GE(one.height, 340u) << plate.name;
        for (const auto& [scale, factor] : {std::pair{"1.5", 1.5}, std::pair{"2", 2.0}}) {
            Image shot;
            ASSERT_EQ(screenshot(plate, scale, shot), 0) << plate.name << " at " << scale;
            EXPECT_EQ(shot.width, static_cast<std::uint32_t>(std::lround(1040 * factor)))
                << plate.name << " at " << scale;
            EXPECT_EQ(shot.height, static_cast<std::uint32_t>(std::lround(one.height * factor)))
                << plate.name << " at " << scale;
            if (std::string(plate.name) == "caldris") caldris[scale] = std::move(shot);
        }
        if (std::string(plate.name) == "caldris") caldris["1"] = std::move(one);
    }

    // "8 JUNCTIONS", engraved at 9.8 units in the Caldris output box: the
    // box around it in window units, the module drawn at 984 / 1040 from
    // (28, 33).
    ASSERT_EQ(caldris.size(), 3u);
    const std::vector<double> at_one = crop(caldris["1"], 1, 806, 305, 876, 322);
    const std::vector<double> at_two = crop(caldris["2"], 2, 806, 305, 876, 322);
    EXPECT_GT(spread(at_two), 60.0) << "the text is in the box";
    EXPECT_GE(spread(at_one), 0.8 * spread(at_two));
    // And it is the same text: the picture at 1 differs from the 2× picture
    // brought down to 1 by little against the text's own variation (a
    // picture sampled without its smaller levels differs by about half).
    double mean = 0.0;
    for (const double v : at_two) mean += v;
    mean /= static_cast<double>(at_two.size());
    double variation = 0.0;
    double difference = 0.0;
    for (std::size_t i = 0; i < at_two.size(); ++i) {
        variation += (at_two[i] - mean) * (at_two[i] - mean);
        difference += (at_one[i] - at_two[i]) * (at_one[i] - at_two[i]);
    }
    EXPECT_LE(std::sqrt(difference), 0.35 * std::sqrt(variation));
}

TEST_F(EditorScale, TheCommandRefusesScalesItCannotUse) {
    Image shot;
    for (const char* bad : {"0", "-1", "5", "nan", "two", "1.5x"}) {
        EXPECT_NE(screenshot(kFaceplates[0], bad, shot), 0) << bad;
    }
}

} // namespace
