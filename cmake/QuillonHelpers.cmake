# Shared compile settings and the helper that registers a test executable.

add_library(quillon_warnings INTERFACE)
target_compile_options(quillon_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(QUILLON_SANITIZE AND QUILLON_SANITIZE_THREAD)
  message(FATAL_ERROR "QUILLON_SANITIZE and QUILLON_SANITIZE_THREAD exclude each other: use one build tree for each")
endif()
if(QUILLON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# ThreadSanitizer over everything built here, llama.cpp included. Libraries
# we do not own and do not build (GLib, GTK, WebKitGTK, libcurl) are not
# instrumented; tests/tsan.supp names the reports they cause and why.
if(QUILLON_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# quillon_library(NAME SOURCES... DEPS ...): a static library of ours with the
# public include root at src/ and the alias quillon::NAME.
function(quillon_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(quillon_${name} STATIC ${ARG_SOURCES})
  add_library(quillon::${name} ALIAS quillon_${name})
  target_include_directories(quillon_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quillon_${name} PUBLIC ${ARG_DEPS} PRIVATE quillon_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# quillon_test(NAME SOURCES... DEPS ... LABELS ... [PROCESSORS N] [TIMEOUT S]
# [ENVIRONMENT VAR=VALUE...]): a GoogleTest executable whose cases are
# registered with CTest one by one. TIMEOUT bounds each case, for cases whose
# fault would show as a run without end. ENVIRONMENT sets more variables for
# every case, for executables whose whole process needs them (which Vulkan
# devices ggml sees is decided once per process).
#
# Cases that run a model keep llama.cpp's threads (four by default) busy and
# say so with PROCESSORS, so that a parallel run does not put more threads on
# the processor than it has: ggml's threads wait for each other by spinning,
# and when they outnumber the cores a case slows down a hundredfold. For the
# same reason idle OpenMP threads sleep instead of spinning between decodes,
# and the program computes on four threads instead of every core it has.
function(quillon_test name)
  cmake_parse_arguments(ARG "" "PROCESSORS;TIMEOUT" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main quillon_warnings)
  # One folder below the build tree's root, as bin/ is: the compute modules
  # are found at ../lib/<identifier> from there.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  set(processors 1)
  if(ARG_PROCESSORS)
    set(processors ${ARG_PROCESSORS})
  endif()
  set(timeout)
  if(ARG_TIMEOUT)
    set(timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  set(modifications "QUILLON_INFERENCE_THREADS=set:4")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${labels}" PROCESSORS ${processors}
      ENVIRONMENT "OMP_WAIT_POLICY=PASSIVE" ENVIRONMENT_MODIFICATION "${modifications}" ${timeout})
  if(ARG_ENVIRONMENT)
    # The discovery passes its properties through a command line and a
    # script, which split every list into separate arguments: a second
    # variable would arrive as a property name. So the whole list is set
    # afterwards, from a file CTest reads after the discovered cases (the
    # discovery names them in the variable <name>_TESTS).
    foreach(variable IN LISTS ARG_ENVIRONMENT)
      string(REGEX REPLACE "^([^=]+)=(.*)$" "\\1=set:\\2" modification "${variable}")
      list(APPEND modifications "${modification}")
    endforeach()
    set(environment_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
    file(WRITE "${environment_file}"
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT_MODIFICATION [==[${modifications}]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${environment_file}")
  endif()
endfunction()
