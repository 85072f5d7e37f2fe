# The codec's tests built for the web, run under Node (the emulator that
# emscripten's toolchain sets, CMAKE_CROSSCOMPILING_EMULATOR): the tables
# computed at start-up and the SIMD128 paths held against the portable ones.
# GoogleTest is built here from the sources Debian's libgtest-dev ships.
set(VANTOR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built here for wasm")
if(NOT EXISTS ${VANTOR_GTEST_SOURCE}/CMakeLists.txt)
  message(STATUS "GoogleTest's sources not found in ${VANTOR_GTEST_SOURCE}: the web build's tests are left out")
  return()
endif()
enable_testing()
# The toolchain's emulator passes Node a flag of older releases
# (--experimental-wasm-threads) that current ones refuse; this build uses
# no threads, so plain node runs the tests.
find_program(VANTOR_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTOR_NODE})
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${VANTOR_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(VANTOR_WEB_TEST_SOURCES
  ${VANTOR_ROOT}/tests/gf9_test.cpp
  ${VANTOR_ROOT}/tests/inner_decode_test.cpp
  ${VANTOR_ROOT}/tests/outer_code_test.cpp
  ${VANTOR_ROOT}/tests/outer_decode_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/simd128_test.cpp
)
add_executable(vantor_web_tests ${VANTOR_WEB_TEST_SOURCES})
vantor_web_flags(vantor_web_tests)
target_include_directories(vantor_web_tests PRIVATE ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(vantor_web_tests PRIVATE vantor_web_decoder GTest::gtest_main)
# The wasm inside the script: this emscripten would fetch() a separate file,
# which Node 18 and later have but cannot point at a path.
target_link_options(vantor_web_tests PRIVATE -sENVIRONMENT=node -sSINGLE_FILE=1)
add_test(NAME web_codec COMMAND vantor_web_tests)
