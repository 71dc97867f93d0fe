// The main of every C++ test: it provides the paths tests look up in the
// environment (fixtures, source and build folders) unless the caller set them.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QUILLARDEN_FIXTURES", QUILLARDEN_TEST_FIXTURES, 0);
  setenv("QUILLARDEN_SOURCE", QUILLARDEN_TEST_SOURCE, 0);
  setenv("QUILLARDEN_BUILD", QUILLARDEN_TEST_BUILD, 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
