/*
 * Checks that the user agent keeps its default through refused values, then accepts one and holds
 * it.
 */
#include "quillarden/user_agent.hpp"

#include <gtest/gtest.h>

using namespace quillarden;

TEST(UserAgent, DefaultUntilTheFirstAcceptableValue) {
  EXPECT_EQ(user_agent(), "Quillarden/0.1.0-dev");
  // Blank, CR/LF and non-ASCII values must not use up the single successful set.
  EXPECT_FALSE(set_user_agent("   "));
  EXPECT_FALSE(set_user_agent("Bad\r\nHeader: x"));
  EXPECT_FALSE(set_user_agent("Caf\xc3\xa9"));
  EXPECT_EQ(user_agent(), "Quillarden/0.1.0-dev");
  EXPECT_TRUE(set_user_agent("QuillardenProbe/0.1.0-dev (+https://example.org)"));
  EXPECT_FALSE(set_user_agent("Second/1.0"));
  EXPECT_EQ(user_agent(), "QuillardenProbe/0.1.0-dev (+https://example.org)");
}
