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
# "concurrency" get the label "unit-concurrency" (so -L unit and -L concurrency
# both select them; the latter runs again under TSan).
function(quillarden_add_tests)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;LIBS" ${ARGN})
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(name ${src} NAME_WE)
    set(target ${ARG_PREFIX}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} quillarden_test_main)
    # Discovered tests take their properties through a generated script that
    # flattens lists: hence one label each, and paths set by the test main.
    set(label unit)
    if(src MATCHES "/concurrency/")
      set(label unit-concurrency)
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} TIMEOUT 300 FIXTURES_REQUIRED media)
  endforeach()
endfunction()
