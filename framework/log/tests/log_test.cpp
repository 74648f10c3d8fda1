/*
 * Checks the line layout, the choice of destination, the single installation and the fatal
 * records. The line tests call format_line() directly and need no logger. One test installs the
 * process-wide logger and reads its file back; that logger then stays for the rest of the process,
 * so the tests that need a different destination set it up in a death-test child.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/log/log.hpp"

namespace {

using namespace quillory::log;

// Accepts a numeric offset as well as "Z", so the tests do not depend on the machine's time zone.
const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z))";

TEST(LogLine, HasStampLevelThreadModuleAndMessage) {
    const std::string line = format_line(Level::Info, "quillory::wrapper", "hello there");
    // The test body runs on the main thread, so the parentheses hold the id alone.
    EXPECT_TRUE(std::regex_match(
        line, std::regex(kStamp + R"( \[INFO\] \(\d+\) quillory::wrapper: hello there\n)")))
        << line;
}

TEST(LogLine, TagsEveryLevel) {
    const struct {
        Level level;
        const char* tag;
    } cases[] = {{Level::Error, " [ERROR] "},
                 {Level::Warn, " [WARN] "},
                 {Level::Info, " [INFO] "},
                 {Level::Debug, " [DEBUG] "},
                 {Level::Trace, " [TRACE] "}};
    for (const auto& c : cases) {
        EXPECT_EQ(level_tag(c.level), c.tag);
        EXPECT_NE(format_line(c.level, "m", "x").find(c.tag), std::string::npos) << c.tag;
    }
}

TEST(LogLine, NamesNamedThreadsAndOnlyTheIdOfOthers) {
    std::string named, unnamed;
    // The name is thread-local, so a short-lived thread keeps it away from the other tests. join()
    // makes the captured string ready to read.
    std::thread([&] {
        set_thread_name("bg-worker");
        named = format_line(Level::Warn, "m", "x");
    }).join();
    // Nobody names this thread, so the system reports the inherited process name, which must not
    // appear in the line.
    std::thread([&] { unnamed = format_line(Level::Warn, "m", "x"); }).join();
    EXPECT_TRUE(std::regex_search(named, std::regex(R"( \[WARN\] \(bg-worker, \d+\) m: x)")))
        << named;
    EXPECT_TRUE(std::regex_search(unnamed, std::regex(R"( \[WARN\] \(\d+\) m: x)"))) << unnamed;
}

TEST(LogDestination, StderrInAnyCaseOrUnsetMeansStandardError) {
    // The null pointer stands for an unset variable. It needs the cast because a braced list must
    // have one element type.
    for (const char* value :
         {"STDERR", "stderr", "StdErr", "", static_cast<const char*>(nullptr)}) {
        const Destination d = choose_destination(value);
        EXPECT_EQ(d.fd, 2) << (value ? value : "(unset)");
        EXPECT_FALSE(d.owns_fd);
        EXPECT_TRUE(d.fallback_reason.empty());
    }
}

TEST(LogDestination, UnopenableFileFallsBackToStandardError) {
    // O_CREAT makes a missing file but not a missing folder, so this open fails.
    const Destination d = choose_destination("/nonexistent-folder/quillory.log");
    EXPECT_EQ(d.fd, 2);
    EXPECT_NE(d.fallback_reason.find("/nonexistent-folder/quillory.log"), std::string::npos)
        << d.fallback_reason;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Logger, WritesInfoAndAboveToTheNamedFileOnlyOnce) {
    const std::string path = testing::TempDir() + "quillory-log-test.log";
    // The logger appends, so records left by an earlier run would break the match on the whole
    // text below.
    std::remove(path.c_str());
    ::setenv(kDestinationVariable, path.c_str(), 1);
    // The variable is read inside setup_logger() and has to be set before it. The assertion ends
    // the test on failure, since everything after it depends on the file.
    ASSERT_TRUE(setup_logger());
    EXPECT_FALSE(setup_logger()) << "a second set-up must install nothing";
    info("quillory::test", "value {}", 42);
    debug("quillory::test", "dropped {}", 1);
    error("quillory::test", "bad");
    // The file can be read while the logger still has it open: records go straight to ::write,
    // with no buffer to flush.
    const std::string text = read_file(path);
    // regex_match must cover the whole text, so this also proves that the debug record left no
    // trace.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(kStamp + R"( \[INFO\] \(\d+\) quillory::test: value 42\n)" + kStamp +
                         R"( \[ERROR\] \(\d+\) quillory::test: bad\n)")))
        << text;
    EXPECT_TRUE(enabled(Level::Info));
    EXPECT_FALSE(enabled(Level::Debug));
}

TEST(FatalMessage, HasThreadMessageLocationAndBacktrace) {
    EXPECT_EQ(fatal_message("bg-worker", "boom", "a.cpp", 12, "   0: f"),
              "thread 'bg-worker' panicked at 'boom': a.cpp:12\n   0: f");
    EXPECT_FALSE(capture_backtrace().empty());
}

TEST(FatalHookDeathTest, UncaughtExceptionIsLoggedWithBacktraceAndAborts) {
    // This style starts the test program anew for the child, so setup_logger() finds no logger
    // there and reads the variable set below. A plain fork could inherit the logger of an earlier
    // test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ::setenv(kDestinationVariable, "STDERR", 1);
            setup_logger();
            std::thread([] {
                set_thread_name("doomed");
                // Nothing catches this inside the thread, so std::terminate runs on that same
                // thread and "doomed" appears both in the line's label and in the record.
                throw std::runtime_error("out of cheese");
            }).join();
        },
        "\\[ERROR\\] \\(doomed, [0-9]+\\) panic: thread 'doomed' panicked at 'out of cheese': "
        "<unknown>:0\n +0: ");
}

TEST(FatalHookDeathTest, FatalErrorNamesItsSourceLineAndUnnamedThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ::setenv(kDestinationVariable, "stderr", 1);
            setup_logger();
            std::thread([] { fatal("registry broken"); }).join();
        },
        "\\(([0-9]+)\\) panic: thread 'unnamed' panicked at 'registry broken': "
        ".*log_test\\.cpp:[0-9]+\n +0: ");
}

} // namespace
