/*
 * Checks the choice of log filter: an unset or ill-formed variable gives the default, but an empty
 * one stays empty.
 */
#include "log.hpp"

#include <gtest/gtest.h>

#include "quillarden/log.hpp"

using namespace quillarden::checker;

TEST(LogSettings, TheFilterVariableIsUsedUnchangedWhenItIsUtf8) {
  EXPECT_EQ(log_filter_text(nullptr), "error,quillarden=warn");
  EXPECT_EQ(log_filter_text(""), "");
  EXPECT_EQ(log_filter_text("quillarden=debug"), "quillarden=debug");
  EXPECT_EQ(log_filter_text("quillarden=debug\xff"), "error,quillarden=warn");
}
