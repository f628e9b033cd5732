# Graphics modules of the windowing layer (fonts, GL contexts, PNG files),
# each test built with its module's sources.
pkg_check_modules(gfx_fonts REQUIRED IMPORTED_TARGET freetype2 fontconfig)
pkg_check_modules(gfx_gl REQUIRED IMPORTED_TARGET egl gl)
pkg_check_modules(gfx_png REQUIRED IMPORTED_TARGET libpng)

set(gfx_platform_dir ${CMAKE_CURRENT_LIST_DIR}/../../platform)
# Leak checks skip what Mesa, EGL and fontconfig keep for the process.
set(gfx_lsan_options ${CMAKE_CURRENT_LIST_DIR}/gfx_lsan_options.cpp)

tavmir_add_test(test_gfx_fonts
  SOURCES ${gfx_platform_dir}/ft_fonts.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gfx_fonts.cpp ${gfx_lsan_options}
  LIBS PkgConfig::gfx_fonts
  LABELS threaded)

tavmir_add_test(test_gfx_png
  SOURCES ${gfx_platform_dir}/png_write.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gfx_png.cpp ${gfx_lsan_options}
  LIBS PkgConfig::gfx_png)

tavmir_add_test(test_gfx_egl
  SOURCES ${gfx_platform_dir}/egl_gl.cpp ${gfx_platform_dir}/ft_fonts.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_gfx_egl.cpp ${gfx_lsan_options}
  LIBS PkgConfig::gfx_gl PkgConfig::gfx_fonts
  LABELS threaded)

if(TAVMIR_X11)
  pkg_check_modules(gfx_x11 REQUIRED IMPORTED_TARGET x11)
  tavmir_add_test(test_gfx_x11
    SOURCES ${TQWIN_X11_DISPLAY_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/test_gfx_x11.cpp ${gfx_lsan_options}
    LIBS PkgConfig::gfx_x11)

  # The X11 back end with a stand-in for the core's side of backend.h.
  tavmir_add_test(test_gfx_x11_backend
    SOURCES ${gfx_platform_dir}/x11_backend.cpp ${TQWIN_X11_DISPLAY_SOURCES}
            ${CMAKE_CURRENT_LIST_DIR}/test_gfx_x11_backend.cpp ${gfx_lsan_options}
    LIBS PkgConfig::gfx_x11)
endif()
