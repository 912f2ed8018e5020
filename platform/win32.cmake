# The Windows build (mingw-w64, cmake/mingw-w64.cmake): the same portable
# sources with platform/win32_*.cpp in place of the Linux layer and the
# internet access layer over WinINet in place of libcurl. Produces
# brelto.scr (the saver) and brelto-tool.exe.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L WINVER=0x0601 _WIN32_WINNT=0x0601)
find_package(Threads REQUIRED)

file(GLOB BRELTO_CORE_SOURCES CONFIGURE_DEPENDS
  engine/*.cpp shell/*.cpp exchange/*.cpp display/*.cpp view3d/*.cpp platform/*.cpp)
list(REMOVE_ITEM BRELTO_CORE_SOURCES ${CMAKE_SOURCE_DIR}/shell/main.cpp
     ${CMAKE_SOURCE_DIR}/exchange/internet.cpp ${CMAKE_SOURCE_DIR}/platform/images.cpp)
list(FILTER BRELTO_CORE_SOURCES EXCLUDE REGEX "/linux_[^/]*\\.cpp$")
add_library(brelto_core STATIC ${BRELTO_CORE_SOURCES})
target_link_libraries(brelto_core PUBLIC Threads::Threads wininet gdiplus gdi32 user32 shell32
                      comctl32 advapi32 ole32 shlwapi winmm msimg32)

# resources/*.png and *.ui as byte arrays, as in the Linux build.
include(${CMAKE_SOURCE_DIR}/platform/embedded.cmake)

# The saver: a GUI program named .scr, with its dialogs, menu, icons and
# cursor as Windows resources.
# The icons (icon100.png until the program icon of its own exists: icon101)
# become .ico files and the cursor a .cur file in the build directory.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(BRELTO_WINRES_DIR ${CMAKE_BINARY_DIR}/winres)
set(BRELTO_ICON100 ${CMAKE_SOURCE_DIR}/resources/icon100.png)
if(NOT EXISTS ${BRELTO_ICON100})
  set(BRELTO_ICON100 ${CMAKE_SOURCE_DIR}/resources/icon101.png)
endif()
add_custom_command(
  OUTPUT ${BRELTO_WINRES_DIR}/icon100.ico ${BRELTO_WINRES_DIR}/icon101.ico
         ${BRELTO_WINRES_DIR}/icon102.ico ${BRELTO_WINRES_DIR}/cursor2.cur
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BRELTO_WINRES_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${BRELTO_ICON100} ${BRELTO_WINRES_DIR}/icon100.png
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/icon101.png
          ${CMAKE_SOURCE_DIR}/resources/icon102.png ${BRELTO_WINRES_DIR}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/resources/make_winres.py ${BRELTO_WINRES_DIR}
          ${BRELTO_WINRES_DIR}/icon100.png ${BRELTO_WINRES_DIR}/icon101.png
          ${BRELTO_WINRES_DIR}/icon102.png
  DEPENDS ${BRELTO_ICON100} ${CMAKE_SOURCE_DIR}/resources/icon101.png
          ${CMAKE_SOURCE_DIR}/resources/icon102.png ${CMAKE_SOURCE_DIR}/resources/make_winres.py
  VERBATIM)
add_custom_target(brelto_winres DEPENDS ${BRELTO_WINRES_DIR}/icon100.ico)
enable_language(RC)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${BRELTO_WINRES_DIR} -I${CMAKE_SOURCE_DIR}")
add_executable(brelto WIN32 shell/main.cpp resources/brelto.rc)
add_dependencies(brelto brelto_winres)
set_target_properties(brelto PROPERTIES OUTPUT_NAME brelto SUFFIX .scr)
target_link_libraries(brelto PRIVATE brelto_core)

# The tool without "bench" (a Linux measure: it reads getrusage).
file(GLOB BRELTO_TOOL_SOURCES CONFIGURE_DEPENDS tools/*.cpp)
list(REMOVE_ITEM BRELTO_TOOL_SOURCES ${CMAKE_SOURCE_DIR}/tools/bench.cpp)
add_executable(brelto-tool ${BRELTO_TOOL_SOURCES})
target_link_libraries(brelto-tool PRIVATE brelto_core)

include(${CMAKE_SOURCE_DIR}/tests/windows/tests.cmake)
