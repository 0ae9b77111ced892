# Installation and the Debian package.
#
# `cmake --install` (and CPack, which runs it into a staging folder) lays out
# the program as a desktop program of the system:
#   /usr/bin/quillon-almanar
#   /usr/lib/<identifier>/        libllama, libggml, libggml-base and ggml's
#                                 compute modules, found through the program's
#                                 $ORIGIN-relative run path and by the module
#                                 loader (../lib/<identifier> from bin/), and
#                                 the documents' reader quillon-document-reader
#   /usr/share/<identifier>/      the program's shared resources (a chat model
#                                 shipped with it would go to models/ there)
#   /usr/share/applications/<identifier>.desktop, the hicolor icons (SVG and
#   PNGs), /usr/share/metainfo/<identifier>.metainfo.xml, the manual page and
#   /usr/share/doc/quillon-almanar/{copyright,changelog.gz}.
# Everything of ours is in the component "application"; llama.cpp's own
# install rules (headers, CMake and pkg-config files, tools) stay out of the
# package.

include(GNUInstallDirs)

set(QUILLON_PACKAGE_NAME "quillon-almanar")
set(QUILLON_PACKAGE_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(QUILLON_PACKAGE_STAGE "${PROJECT_BINARY_DIR}/packaging")
set(QUILLON_PRIVATE_LIBDIR "lib/${QUILLON_APP_IDENTIFIER}")
set(QUILLON_SHAREDIR "share/${QUILLON_APP_IDENTIFIER}")
set(QUILLON_PNG_ICON_SIZES 16 24 32 48 64 128 256 512)

# The release date names the version in the metadata and the changelog: the
# date of the last commit, so that the same source gives the same package.
execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%cs
  OUTPUT_VARIABLE QUILLON_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%cD
  OUTPUT_VARIABLE QUILLON_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT QUILLON_RELEASE_DATE)
  string(TIMESTAMP QUILLON_RELEASE_DATE "%Y-%m-%d" UTC)
  string(TIMESTAMP QUILLON_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()

configure_file("${QUILLON_PACKAGE_DIR}/desktop.in" "${QUILLON_PACKAGE_STAGE}/${QUILLON_APP_IDENTIFIER}.desktop" @ONLY)
configure_file("${QUILLON_PACKAGE_DIR}/metainfo.xml.in"
  "${QUILLON_PACKAGE_STAGE}/${QUILLON_APP_IDENTIFIER}.metainfo.xml" @ONLY)
configure_file("${QUILLON_PACKAGE_DIR}/changelog.in" "${QUILLON_PACKAGE_STAGE}/changelog" @ONLY)
configure_file("${QUILLON_PACKAGE_DIR}/quillon-almanar.1.in" "${QUILLON_PACKAGE_STAGE}/quillon-almanar.1" @ONLY)
configure_file("${QUILLON_PACKAGE_DIR}/lintian-overrides.in" "${QUILLON_PACKAGE_STAGE}/lintian-overrides" @ONLY)

# The PNG icons are drawn from the SVG at build time; the compressed
# changelog and manual page are made reproducibly (gzip -n: no name, no time).
find_program(QUILLON_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(QUILLON_GZIP gzip REQUIRED)
set(generated_icons)
foreach(size ${QUILLON_PNG_ICON_SIZES})
  set(png "${QUILLON_PACKAGE_STAGE}/icons/${size}/${QUILLON_APP_IDENTIFIER}.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${QUILLON_PACKAGE_STAGE}/icons/${size}"
    COMMAND ${QUILLON_RSVG_CONVERT} -w ${size} -h ${size} -o "${png}" "${QUILLON_PACKAGE_DIR}/icon.svg"
    DEPENDS "${QUILLON_PACKAGE_DIR}/icon.svg" VERBATIM)
  list(APPEND generated_icons "${png}")
endforeach()
foreach(name changelog quillon-almanar.1)
  add_custom_command(OUTPUT "${QUILLON_PACKAGE_STAGE}/${name}.gz"
    COMMAND ${QUILLON_GZIP} -9nkf "${QUILLON_PACKAGE_STAGE}/${name}"
    DEPENDS "${QUILLON_PACKAGE_STAGE}/${name}" VERBATIM)
endforeach()
add_custom_target(quillon_package_files ALL DEPENDS ${generated_icons}
  "${QUILLON_PACKAGE_STAGE}/changelog.gz" "${QUILLON_PACKAGE_STAGE}/quillon-almanar.1.gz")

# The program and the libraries it loads. The run paths are relative to the
# installed file, so the tree works wherever it is unpacked.
set_target_properties(quillon-almanar PROPERTIES INSTALL_RPATH "$ORIGIN/../${QUILLON_PRIVATE_LIBDIR}")
set(bundled_libraries)
foreach(target llama ggml ggml-base ${GGML_AVAILABLE_BACKENDS})
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    list(APPEND bundled_libraries ${target})
  endif()
endforeach()
install(TARGETS quillon-almanar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT application)
# The documents' reader, which the program starts from <exe>/../lib/<identifier>.
set_target_properties(quillon-document-reader PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS quillon-document-reader RUNTIME DESTINATION ${QUILLON_PRIVATE_LIBDIR} COMPONENT application)
# llama.cpp's headers are for building against it, not part of the program.
install(TARGETS ${bundled_libraries}
  LIBRARY DESTINATION ${QUILLON_PRIVATE_LIBDIR} COMPONENT application NAMELINK_SKIP
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT llama-headers EXCLUDE_FROM_ALL)
install(DIRECTORY DESTINATION ${QUILLON_SHAREDIR} COMPONENT application)

install(FILES "${QUILLON_PACKAGE_STAGE}/${QUILLON_APP_IDENTIFIER}.desktop"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT application)
install(FILES "${QUILLON_PACKAGE_STAGE}/${QUILLON_APP_IDENTIFIER}.metainfo.xml"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT application)
install(FILES "${QUILLON_PACKAGE_DIR}/icon.svg" RENAME "${QUILLON_APP_IDENTIFIER}.svg"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT application)
foreach(size ${QUILLON_PNG_ICON_SIZES})
  install(FILES "${QUILLON_PACKAGE_STAGE}/icons/${size}/${QUILLON_APP_IDENTIFIER}.png"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT application)
endforeach()
install(FILES "${QUILLON_PACKAGE_STAGE}/quillon-almanar.1.gz"
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT application)
install(FILES "${QUILLON_PACKAGE_DIR}/copyright" "${QUILLON_PACKAGE_STAGE}/changelog.gz"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${QUILLON_PACKAGE_NAME} COMPONENT application)
# lintian's notes on the package that are checked and wrong (see the file).
install(FILES "${QUILLON_PACKAGE_STAGE}/lintian-overrides" RENAME "${QUILLON_PACKAGE_NAME}"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT application)

# The Debian package, by CPack's DEB generator: it stages the same install
# rules, runs dpkg-shlibdeps over every ELF file to declare the shared
# libraries' packages, and writes the control file and md5sums.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${QUILLON_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quillon")
set(CPACK_PACKAGE_CONTACT "Quillon Almanar developers <almanar@quillon.ru>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL application)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME "${QUILLON_PACKAGE_NAME}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${QUILLON_VENDOR_SITE_HOST}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Relative to the staged package root, where dpkg-shlibdeps runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "usr/${QUILLON_PRIVATE_LIBDIR}")
# A GPU answers through a Vulkan driver of its own (Mesa's for AMD and Intel,
# the vendor's for NVIDIA); without one the program computes on the processor.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mesa-vulkan-drivers | vulkan-icd")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "private AI assistant for consumer rights, taxes and finance")
# CPack writes the summary as the synopsis, then this text indented, an
# empty line as the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Answers questions in Russian about refunds, tax deductions, government
services and personal finance. The answers are written on this computer by
a language model run through llama.cpp, grounded in a built-in reference;
nothing of a conversation leaves the machine. The network is used only to
fetch the model files.

The compute code is built for every x86-64 processor level and chosen at
start; a GPU with a Vulkan driver takes the model's layers when it can.")
# No ldconfig maintainer scripts: see cmake/cpack/Internal/CPack/CPackDeb.cmake.
configure_file("${PROJECT_SOURCE_DIR}/cmake/QuillonCPackProject.cmake.in"
  "${PROJECT_BINARY_DIR}/QuillonCPackProject.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/QuillonCPackProject.cmake")
include(CPack)
