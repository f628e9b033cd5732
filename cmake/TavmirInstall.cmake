# Installation and the Debian package.
#
#   PREFIX/bin/                 the four tools (RUNPATH $ORIGIN/../lib/tavmir3d:$ORIGIN)
#   PREFIX/lib/tavmir3d/        the plug-in and the windowing library
#   PREFIX/share/tavmir3d/      the databases (Database/, Database-rooms/) and
#                               trained models (Models/) once the build makes any
#   PREFIX/lib/lv2/             the LV2 bundle (lv2/CMakeLists.txt)
#   PREFIX/share/man/man1/      a manual page per tool, from its --help
#   PREFIX/lib/python3/dist-packages/tavmir/   the Python module (apps/python)
#
# Every tool finds what it needs relative to its own executable
# (apps/common/install_layout.h), so the prefix works wherever it is copied.

set(TAVMIR_TOOLS tavmir-host tavmir-localise tavmir-mkdb tavmir-render)
set(TAVMIR_INSTALL_LIBRARY_DIR lib/tavmir3d)
set(TAVMIR_INSTALL_DATA_DIR share/tavmir3d)

# The tools carry one RUNPATH in the build tree and installed. Rewriting it
# at install would make CMake pad the build tree's with empty entries, which
# the loader takes for the current directory. In the build tree the
# windowing library lies beside the tools ($ORIGIN).
foreach(tool IN LISTS TAVMIR_TOOLS)
  set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/../${TAVMIR_INSTALL_LIBRARY_DIR}:$ORIGIN"
                                           BUILD_WITH_INSTALL_RPATH ON)
endforeach()
install(TARGETS ${TAVMIR_TOOLS} RUNTIME DESTINATION bin)
install(TARGETS Tavmir3D tqwin LIBRARY DESTINATION ${TAVMIR_INSTALL_LIBRARY_DIR})

install(DIRECTORY ${TAVMIR_DATABASE_DIR}/ DESTINATION ${TAVMIR_INSTALL_DATA_DIR}/Database
        FILES_MATCHING PATTERN "*.dat")
install(DIRECTORY ${TAVMIR_OUTPUT_DIR}/Database-rooms/ DESTINATION ${TAVMIR_INSTALL_DATA_DIR}/Database-rooms
        OPTIONAL FILES_MATCHING PATTERN "*.dat")
# Trained models: those kept in the source tree and those the build makes.
if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/resources/models)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/models/ DESTINATION ${TAVMIR_INSTALL_DATA_DIR}/Models)
endif()
install(DIRECTORY ${TAVMIR_OUTPUT_DIR}/Models/ DESTINATION ${TAVMIR_INSTALL_DATA_DIR}/Models OPTIONAL)

# Manual pages, generated from each tool's --help by help2man. Without
# help2man they are left out with a message, unless TAVMIR_REQUIRE_MAN (the
# test command's native tree). Sanitizer trees make none: the tools run
# there only under the tests' sanitizer options.
option(TAVMIR_REQUIRE_MAN "Fail the configure when help2man is missing" OFF)
find_program(TAVMIR_HELP2MAN help2man)
find_program(TAVMIR_GZIP gzip)
if(NOT TAVMIR_HELP2MAN OR NOT TAVMIR_GZIP)
  if(TAVMIR_REQUIRE_MAN)
    message(FATAL_ERROR "help2man (or gzip) is missing; install help2man (scripts/install-deps.sh)")
  endif()
  message(STATUS "no help2man: the manual pages are not made")
elseif(TAVMIR_SANITIZE)
  message(STATUS "sanitizer tree: the manual pages are not made")
else()
  set(tavmir-host_summary "host program for the Tavmir3D binaural localiser plug-in")
  set(tavmir-localise_summary "binaural sound-source localiser for recordings and live input")
  set(tavmir-mkdb_summary "build Tavmir3D feature databases from SOFA HRIR sets")
  set(tavmir-render_summary "render binaural test recordings through measured HRIRs")
  set(man_dir ${CMAKE_BINARY_DIR}/man)
  file(MAKE_DIRECTORY ${man_dir})
  set(pages)
  foreach(tool IN LISTS TAVMIR_TOOLS)
    set(page ${man_dir}/${tool}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${TAVMIR_HELP2MAN} --no-info --no-discard-stderr --section=1
              --version-string=${PROJECT_VERSION} --name=${${tool}_summary} --output=${page}
              $<TARGET_FILE:${tool}>
      COMMAND ${TAVMIR_GZIP} -n -9 -f ${page}
      DEPENDS ${tool}
      COMMENT "Manual page of ${tool}"
      VERBATIM)
    list(APPEND pages ${page}.gz)
  endforeach()
  add_custom_target(tavmir_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION share/man/man1)
endif()

# The package's documents: copyright and changelog (compressed, as Debian
# keeps them).
set(TAVMIR_PACKAGE_NAME tavmir3d)
set(TAVMIR_PACKAGE_MAINTAINER "Tavmir3D developers <tavmir3d-devel@tavmir3d.org>"
    CACHE STRING "The Debian package's Maintainer field")
set(doc_dir ${CMAKE_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${doc_dir})
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${doc_dir}/changelog @ONLY)
if(TAVMIR_GZIP)
  add_custom_command(
    OUTPUT ${doc_dir}/changelog.gz
    COMMAND ${TAVMIR_GZIP} -n -9 -c ${doc_dir}/changelog > ${doc_dir}/changelog.gz
    DEPENDS ${doc_dir}/changelog
    VERBATIM)
  add_custom_target(tavmir_package_doc ALL DEPENDS ${doc_dir}/changelog.gz)
  install(FILES ${doc_dir}/changelog.gz DESTINATION share/doc/${TAVMIR_PACKAGE_NAME})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/${TAVMIR_PACKAGE_NAME})

# cpack -G DEB in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TAVMIR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAVMIR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time binaural sound-source localiser")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
 "An audio plug-in that localises sound sources from the left-ear and
 right-ear signals of a dummy head or a binaural recording and shows the
 probability of every azimuth as live 3D waterfall plots, with a host
 program, a batch localiser, a database builder for SOFA HRIR sets, a
 binaural renderer, an LV2 bundle and a Python module.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVMIR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module is built for one interpreter version and numpy.
if(TAVMIR_PYTHON_FOUND)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${TAVMIR_PYTHON_VERSION}~), python3 (<< ${TAVMIR_PYTHON_NEXT_VERSION}), python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-distributed")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TAVMIR_OUTPUT_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/;/\\\\.git/")
include(CPack)
