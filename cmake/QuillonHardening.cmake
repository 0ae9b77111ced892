# Debian's hardening flags for everything built here, our code and llama.cpp
# alike: the flags `dpkg-buildflags` gives a package built with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all (on Debian 12: _FORTIFY_SOURCE=2,
# -fstack-protector-strong, -Wformat -Werror=format-security, and
# -z relro -z now for the linker; GCC builds position-independent executables
# by default there). They are asked of dpkg-buildflags rather than written out
# so that the build follows the system's policy as it changes, less the
# optimisation and debug flags (-O2 -g), which stay the build type's.
#
# Included before llama.cpp is added: a directory's compile and link options
# are copied into the subdirectories added after them. The sanitizer and fuzz
# trees are left unhardened: _FORTIFY_SOURCE's checked functions and the
# sanitizers' interceptors check the same calls twice, and those trees do not ship.

option(QUILLON_HARDENING "Build with Debian's hardening flags (dpkg-buildflags, hardening=+all)" ON)

if(QUILLON_HARDENING AND NOT (QUILLON_SANITIZE OR QUILLON_SANITIZE_THREAD OR QUILLON_FUZZ))
  find_program(QUILLON_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT QUILLON_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) not found: run scripts/setup.sh, "
      "or configure with -DQUILLON_HARDENING=OFF")
  endif()
  # reproducible=-all: its -ffile-prefix-map names the directory
  # dpkg-buildflags runs in, which is nobody's source tree here.
  set(buildflags_environment
    "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
    "DEB_CFLAGS_MAINT_STRIP=-g -O2" "DEB_CXXFLAGS_MAINT_STRIP=-g -O2")
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${buildflags_environment}
        ${QUILLON_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(QUILLON_HARDENING_${kind} UNIX_COMMAND "${flags}")
  endforeach()
  message(STATUS "Hardening: ${QUILLON_HARDENING_CPPFLAGS} ${QUILLON_HARDENING_CXXFLAGS} ${QUILLON_HARDENING_LDFLAGS}")

  foreach(flag IN LISTS QUILLON_HARDENING_CPPFLAGS)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      # The checked functions are chosen by the optimiser; without
      # optimisation GCC warns on every file and checks nothing.
      add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:${flag}>")
    else()
      add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${flag}>")
    endif()
  endforeach()
  foreach(flag IN LISTS QUILLON_HARDENING_CFLAGS)
    add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flag}>")
  endforeach()
  foreach(flag IN LISTS QUILLON_HARDENING_CXXFLAGS)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
  endforeach()
  add_link_options(${QUILLON_HARDENING_LDFLAGS})
  # A position-independent program whatever the compiler's default.
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
