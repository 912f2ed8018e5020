# Libraries of the Linux platform layer (FreeType, fontconfig, libpng, and
# below SDL2, GTK 3 and Xlib)
# and the resource files compiled into the program.
find_package(Freetype REQUIRED)
find_package(Fontconfig REQUIRED)
find_package(PNG REQUIRED)
target_link_libraries(brelto_core PUBLIC Freetype::Freetype Fontconfig::Fontconfig PNG::PNG)

include(${CMAKE_SOURCE_DIR}/platform/embedded.cmake)

# The window, the tray and the menus: SDL2, GTK 3 and Xlib.
pkg_check_modules(BRELTO_WINDOW REQUIRED IMPORTED_TARGET sdl2 gtk+-3.0 x11)
target_link_libraries(brelto_core PUBLIC PkgConfig::BRELTO_WINDOW)
