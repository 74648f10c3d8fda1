#include <gtest/gtest.h>
#include "src/ui/ferrant/patches/browser.hpp"
TEST(ZephylBrowser, Placeholder) {}
