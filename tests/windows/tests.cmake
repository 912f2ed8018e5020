# The portable part of the test suite as a Windows program, brelto-tests.exe,
# over GoogleTest cross-built from Debian's source (package googletest). The
# Linux suite runs it under Wine with the test servers started for it
# (tests/windows_suite_test.cpp). Skipped when the source is not there.
set(BRELTO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source, built for Windows")
if(NOT EXISTS ${BRELTO_GTEST_SOURCE}/CMakeLists.txt)
  message(STATUS "No GoogleTest source in ${BRELTO_GTEST_SOURCE}: no brelto-tests.exe")
  return()
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${BRELTO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Suites that hold no Linux process machinery (tests that start Linux
# programs are left out of them by #ifndef _WIN32).
set(BRELTO_WINDOWS_TEST_NAMES
  cards deal scoring pegging valuation scheduler tick saverproc transfer
  codec deltafile configdialog internet_layers
  display_toolkit display_panels display_frame view3d_camera view3d_surface)
set(BRELTO_WINDOWS_TEST_SOURCES tests/test_main.cpp tests/test_support.cpp)
foreach(name ${BRELTO_WINDOWS_TEST_NAMES})
  list(APPEND BRELTO_WINDOWS_TEST_SOURCES tests/${name}_test.cpp)
endforeach()
add_executable(brelto-tests ${BRELTO_WINDOWS_TEST_SOURCES})
target_compile_options(brelto-tests PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/windows/compat.h)
target_compile_definitions(brelto-tests PRIVATE BRELTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(brelto-tests PRIVATE brelto_core gtest)
