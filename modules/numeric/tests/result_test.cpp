/*
 * Runs Result, Status and Error through the ways callers build and read them: by implicit
 * conversion in a return or an initialisation, by a bool test, and by moving the value out. The
 * last test covers who owns an error's text.
 */
#include "modules/numeric/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace quillory {
namespace {

Result<std::string> named(bool ok) {
    if (!ok) return Error{"No name"};
    return std::string("Bass 1");
}

TEST(Result, HoldsTheValueOrTheErrorTextNeverBoth) {
    const Result<std::string> good = named(true);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, "Bass 1");
    EXPECT_EQ(good->size(), 6u);
    EXPECT_TRUE(good.error().empty());

    const Result<std::string> bad = named(false);
    EXPECT_FALSE(bad);
    EXPECT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "No name");

    // A value that only moves comes out whole.
    Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
    // Moving the Result selects the overload of value() that yields an rvalue, without which a
    // unique_ptr could not leave it.
    const std::unique_ptr<int> taken = std::move(made).value();
    EXPECT_EQ(*taken, 7);
}

TEST(Status, IsSuccessUnlessMadeFromAnError) {
    const Status ok;
    EXPECT_TRUE(ok);
    EXPECT_TRUE(ok.error().empty());
    const Status failed = Error{std::string("Could not save. ") + "Disk full"};
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not save. Disk full");
}

TEST(Error, AFixedTextIsKeptByItsAddressAndAnOtherTextIsCopied) {
    static constexpr const char* kRefused = "invalid parameter values";
    const Status refused = Error::fixed(kRefused);
    EXPECT_EQ(refused.error(), kRefused);
    // Equal addresses, not just equal characters, show that no copy was made.
    EXPECT_EQ(refused.error().data(), kRefused);

    char buffer[] = "from a buffer";
    Error copied{static_cast<const char*>(buffer)};
    buffer[0] = 'X';
    EXPECT_EQ(copied.text(), "from a buffer");

    const std::string_view view = "a view";
    EXPECT_EQ(Error{view}.text(), "a view");
    // text() forms its view when called, so it follows the string to its new owner.
    const Error moved = std::move(copied);
    EXPECT_EQ(moved.text(), "from a buffer");
}

} // namespace
} // namespace quillory
