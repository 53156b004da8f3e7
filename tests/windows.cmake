# The core tests of the Windows build, cross-built as core_tests.exe and run under wine through
# CTest (scripts/wine-env run ctest --test-dir build-windows). The MCP tests, the SDK client and
# the install check drive the binary through the POSIX process runner and stay on Linux.
include(GoogleTest)

# cpp-httplib as its source gives it, header-only, from the prefix of scripts/windows-libs.
find_path(TESSARY_HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
add_library(tessary_httplib INTERFACE)
target_include_directories(tessary_httplib SYSTEM INTERFACE ${TESSARY_HTTPLIB_INCLUDE_DIR})
target_compile_definitions(tessary_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(tessary_httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto ws2_32 crypt32)

# What the core tests use of tests/support: the local servers and the test certificates.
set(TESSARY_WINDOWS_SUPPORT_SOURCES
  support/local_server.cpp
  support/proxy_server.cpp
  support/raw_http_server.cpp
  support/scripted_server.cpp
  support/sockets.cpp
  support/socks_server.cpp
  support/test_certs.cpp
  support/thread_count_windows.cpp)
add_library(tessary_test_support STATIC ${TESSARY_WINDOWS_SUPPORT_SOURCES})
target_include_directories(tessary_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(tessary_test_support PUBLIC
  TESSARY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(tessary_test_support PUBLIC
  tessary::core tessary_httplib GTest::gtest OpenSSL::SSL OpenSSL::Crypto Threads::Threads ws2_32)
tessary_warnings(tessary_test_support)

file(GLOB_RECURSE TESSARY_CORE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/core/*.cpp)
list(FILTER TESSARY_CORE_TESTS EXCLUDE REGEX "_posix_test\\.cpp$")
# Left out of the Windows build, each with what it tests that Windows does not have:
set(TESSARY_POSIX_ONLY_TESTS
  # POSIX files and descriptors: FIFOs, /proc, /dev/null, pipes of one page; the Windows side is
  # in platform_windows_test.cpp.
  core/platform/platform_test.cpp
  # writev on POSIX pipes, interrupted by signals.
  core/platform/platform_write_test.cpp
  # The loop over POSIX pipes, AF_UNIX socket pairs and a /proc file; the Windows poller under it
  # is tested in platform_windows_test.cpp, and the loop itself through the transfers.
  core/runtime/event_loop_test.cpp
  # Descriptor limits (getrlimit, setrlimit) and pthread names.
  core/runtime/workers_test.cpp
  # The key log through libcurl opened with dlopen, and the binary started by the POSIX process
  # runner.
  core/http/tls_key_log_test.cpp
  # FIFOs, symbolic links made by symlink, modes, /proc and /dev files; the Windows uploads are in
  # upload_windows_test.cpp.
  core/tools/upload_test.cpp)
foreach(file IN LISTS TESSARY_POSIX_ONLY_TESTS)
  list(REMOVE_ITEM TESSARY_CORE_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
endforeach()

add_executable(core_tests ${TESSARY_CORE_TESTS} support/test_main_windows.cpp)
target_link_libraries(core_tests PRIVATE tessary_test_support GTest::gtest GTest::gmock)
tessary_warnings(core_tests)
# setenv, unsetenv and mkdtemp, which the tests call as on POSIX.
target_compile_options(core_tests PRIVATE
  -include ${CMAKE_CURRENT_SOURCE_DIR}/support/posix_names_windows.hpp)
# PRE_TEST: the cases are listed under wine when CTest runs, not at build time, where no wine
# prefix is set up.
gtest_discover_tests(core_tests NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 120 LABELS core_tests)
