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

# quillon_test(NAME SOURCES... DEPS ... LABELS ... [PROCESSORS N] [TIMEOUT S]): a
# GoogleTest executable whose cases are registered with CTest one by one.
# TIMEOUT bounds each case, for cases whose fault would show as a run without end.
#
# Cases that run a model keep llama.cpp's threads (four by default) busy and
# say so with PROCESSORS, so that a parallel run does not put more threads on
# the processor than it has: ggml's threads wait for each other by spinning,
# and when they outnumber the cores a case slows down a hundredfold. For the
# same reason idle OpenMP threads sleep instead of spinning between decodes,
# and the program computes on four threads instead of every core it has.
function(quillon_test name)
  cmake_parse_arguments(ARG "" "PROCESSORS;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${labels}" PROCESSORS ${processors}
      ENVIRONMENT "OMP_WAIT_POLICY=PASSIVE" ENVIRONMENT_MODIFICATION "QUILLON_INFERENCE_THREADS=set:4" ${timeout})
endfunction()
