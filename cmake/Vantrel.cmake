# Helpers shared by every subsystem's CMakeLists.

# vantrel_library(<target> DIRS <folder>... [LINKS <lib>...] [PUBLIC_LINKS <lib>...])
# Collects the .cpp/.h files of the given folders (not their tests/ or ui/ sub-folders) into a
# static library whose include root is the repository root.
function(vantrel_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;LINKS;PUBLIC_LINKS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND sources ${found})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_LINKS})
endfunction()

# vantrel_test(<name> DIR <folder> LINKS <lib>... [LABEL unit|peer|ui] [TIMEOUT s])
# One GoogleTest executable per component folder: every .cpp of <folder>/tests.
function(vantrel_test name)
  cmake_parse_arguments(ARG "" "DIR;LABEL;TIMEOUT" "LINKS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} vantrel_testmain GTest::gtest Qt6::Core Qt6::Test)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VANTREL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/data")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# vantrel_bench(<name> SOURCES <file>... LINKS <lib>...)
function(vantrel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# vantrel_subsystem(<target> [LINKS <lib>...] [PUBLIC_LINKS <lib>...] [TEST_LINKS <lib>...])
# A subsystem target made of every source below the current folder except tests/, ui/ and
# bench/ folders; each folder holding a tests/ folder gets a test executable
# <target>_<folder>_tests. A file tests/LABEL overrides the CTest label (unit, peer, ui) and a
# file tests/TIMEOUT the timeout in seconds.
function(vantrel_subsystem target)
  cmake_parse_arguments(ARG "" "" "LINKS;PUBLIC_LINKS;TEST_LINKS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(sources)
  set(testdirs)
  foreach(f ${all})
    if(f MATCHES "(^|/)tests/")
      string(REGEX REPLACE "/?tests/.*$" "" d "${f}")
      if(d STREQUAL "")
        set(d ".") # an empty element would vanish from the list
      endif()
      list(APPEND testdirs "${d}")
    elseif(NOT f MATCHES "(^|/)(ui|bench)/")
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_LINKS})
  list(REMOVE_DUPLICATES testdirs)
  foreach(d ${testdirs})
    if(d STREQUAL ".")
      set(tname ${target}_tests)
      set(tdir tests)
    else()
      string(REPLACE "/" "_" flat "${d}")
      set(tname ${target}_${flat}_tests)
      set(tdir ${d}/tests)
    endif()
    set(label unit)
    set(timeout 300)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${tdir}/LABEL)
      file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${tdir}/LABEL label LIMIT_COUNT 1)
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${tdir}/TIMEOUT)
      file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${tdir}/TIMEOUT timeout LIMIT_COUNT 1)
    endif()
    vantrel_test(${tname} DIR ${tdir} LINKS ${target} ${ARG_PUBLIC_LINKS} ${ARG_LINKS} ${ARG_TEST_LINKS}
      LABEL ${label} TIMEOUT ${timeout})
  endforeach()
endfunction()
