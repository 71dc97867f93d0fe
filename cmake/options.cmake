# Build options shared by every target: warnings, sanitizers, fuzzing.
option(QUILLARDEN_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(QUILLARDEN_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address' (ASan+UBSan) or 'thread'")

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)

if(QUILLARDEN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUILLARDEN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(QUILLARDEN_FUZZ)
  # libstdc++ 12 hides std::expected from clang 16, whose concepts macro lags
  # the features it already has.
  add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds one GoogleTest executable per test source. Sources under a folder named
# "concurrency" get the ctest label "concurrency" (run again under TSan).
function(quillarden_add_tests)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(name ${src} NAME_WE)
    set(target ${ARG_PREFIX}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    # Shared test helpers (#include "support/fixture_server.hpp") and the source root they
    # fall back on when the environment lacks QUILLARDEN_SOURCE.
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/library/tests)
    target_compile_definitions(${target} PRIVATE QUILLARDEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set(labels unit ${ARG_LABELS})
    if(src MATCHES "/concurrency/")
      list(APPEND labels concurrency)
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT 300
        FIXTURES_REQUIRED "${ARG_FIXTURES}"
        ENVIRONMENT "QUILLARDEN_FIXTURES=${CMAKE_BINARY_DIR}/fixtures;QUILLARDEN_SOURCE=${CMAKE_SOURCE_DIR};QUILLARDEN_BUILD=${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()
