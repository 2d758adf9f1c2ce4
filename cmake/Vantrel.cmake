# Helpers shared by every subsystem's CMakeLists.

# The layers, lowest first: each internal target, the folders its sources live in (a deeper
# folder belongs to its own row) and the targets it builds on. This one table gives every target
# its internal links, and scripts/check-layers holds every #include to it: a source may include
# its own target and what that target builds on, directly or through it. A target that is not in
# the table cannot be made. The order of the subsystems still to come: core < playout/devices <
# recorder < media < playout < session < engines < app; playout/audio builds on core and the
# platform only and sits below media (media's sessions own audio engines); control/timecode below
# session and engines; a ui/ target above its subsystem.
set(VANTREL_LAYERS
  # target                 | folders             | builds on
  "platform_foundation     | platform/foundation | "
  # Header-only types that a lower layer shares with a higher one (no target: nothing to link).
  "headers_media_types     | platform/media/AudioStreamBasicDescription.h | "
  "platform_quicktime      | platform/quicktime  | headers_media_types platform_foundation"
  "platform_media          | platform/media      | platform_quicktime platform_foundation"
  "platform_captions       | platform/captions   | platform_media platform_foundation"
  "platform_gpu            | platform/gpu        | platform_media platform_foundation"
  "platform_devices        | platform/devices    | platform_media platform_foundation"
  "platform_audio          | platform/audio      | "
  "platform_hid            | platform/hid        | "
  "platform_usb            | platform/usb        | "
  "platform_bluetooth      | platform/bluetooth  | "
  # Test support: the entry point and header-only helpers (peer programs, the test-signal plug-in).
  "vantrel_testmain        | platform/testing    | platform_devices platform_hid platform_usb"
  "vantrel_core            | core                | platform_foundation platform_media platform_gpu platform_devices"
  "vantrel_core_ui         | core/ui             | vantrel_core"
  "vantrel_playout_devices | playout/devices     | vantrel_core platform_devices platform_foundation"
  "vantrel_playout_directlink | playout/directlink | vantrel_core platform_devices platform_captions platform_media platform_foundation"
  "vantrel_recorder        | recorder            | vantrel_core vantrel_playout_devices platform_media platform_devices platform_audio platform_foundation platform_quicktime platform_captions"
  "vantrel_recorder_ui     | recorder/ui         | vantrel_recorder vantrel_core_ui platform_appkit"
  "vantrel_playout_audio   | playout/audio       | vantrel_core platform_audio platform_media platform_foundation"
  "vantrel_media           | media               | vantrel_core vantrel_recorder vantrel_playout_devices vantrel_playout_audio platform_media platform_captions platform_devices platform_foundation"
  "vantrel_playout_engine  | playout/engine      | vantrel_media vantrel_playout_audio vantrel_playout_directlink vantrel_playout_devices vantrel_recorder vantrel_core platform_media platform_devices platform_captions platform_foundation"
  "vantrel_playout_queue   | playout/queue       | vantrel_playout_engine vantrel_media vantrel_playout_audio vantrel_playout_devices vantrel_core platform_gpu platform_media platform_devices platform_captions platform_foundation"
  "vantrel_playout_transitions | playout/transitions | vantrel_playout_queue vantrel_core platform_gpu platform_media platform_devices platform_foundation"
  "vantrel_playout_transitions_ui | playout/transitions/ui | vantrel_playout_transitions vantrel_core platform_gpu platform_foundation"
  "vantrel_media_ui        | media/ui            | vantrel_media vantrel_playout_queue vantrel_playout_audio vantrel_core platform_media platform_devices platform_foundation"
  "vantrel_graphics_render | graphics/render     | vantrel_core platform_gpu platform_media platform_foundation"
  "vantrel_playout_mixer   | playout/mixer       | vantrel_playout_queue vantrel_graphics_render vantrel_playout_engine vantrel_media vantrel_playout_audio vantrel_playout_devices vantrel_core platform_gpu platform_media platform_devices platform_captions platform_foundation"
  "vantrel_playout_smartengine | playout/engine/smart | vantrel_playout_mixer vantrel_playout_transitions vantrel_playout_queue vantrel_graphics_render vantrel_playout_engine vantrel_media vantrel_playout_audio vantrel_playout_devices vantrel_core platform_gpu platform_media platform_devices platform_captions platform_foundation"
  "vantrel_control_timecode | control/timecode   | vantrel_recorder vantrel_core platform_audio platform_devices platform_foundation platform_bluetooth"
  "vantrel_control_web     | control/web        | vantrel_core platform_foundation"
  "vantrel_session         | session             | vantrel_core vantrel_recorder vantrel_playout_devices vantrel_control_timecode platform_foundation platform_media platform_devices"
  # Test-only: the stand-in engines the session's tests and benches record through.
  "vantrel_session_standins | session/standins  | vantrel_session vantrel_recorder vantrel_core platform_devices platform_foundation"
  "headers_session_testing |                     | vantrel_session_standins"
  "vantrel_engines         | engines             | vantrel_session vantrel_playout_smartengine vantrel_recorder vantrel_control_timecode vantrel_playout_audio vantrel_playout_directlink vantrel_core platform_devices platform_media platform_foundation"
  # Test support of a target (X_testing): header-only helpers its tests, its users' tests and the
  # benchmarks share; a test may include the X_testing of any target it builds on.
  "headers_engines_testing | engines/testing     | vantrel_engines vantrel_testmain"
  "platform_appkit         | platform/appkit     | platform_foundation"
  "vantrel_app_widgets     | app/widgets         | vantrel_core platform_appkit"
  "vantrel_app_commands    | app/commands        | vantrel_core platform_foundation"
  "vantrel_app_log         | app/log             | vantrel_core platform_foundation"
  "vantrel_support_ui      | support/ui          | vantrel_app_log vantrel_session vantrel_core platform_foundation"
  "headers_app_commands_testing | app/commands/testing | vantrel_app_commands"
  "vantrel_control_surfaces | control/surfaces   | vantrel_app_commands vantrel_engines vantrel_session vantrel_core platform_hid platform_usb platform_devices platform_foundation"
  "vantrel_control_rest    | control/rest        | vantrel_control_web vantrel_engines headers_engines_testing vantrel_session vantrel_app_commands vantrel_control_timecode vantrel_core platform_devices platform_foundation"
  "vantrel_session_ui      | session/ui          | vantrel_session vantrel_core_ui platform_appkit vantrel_app_widgets"
  # The pads' shared library: what it needs of the process comes through an environment it declares.
  "QLNStreamDeck           | streamdeck          | platform_hid platform_foundation"
  "vantrel_app             | app                 | QLNStreamDeck vantrel_control_surfaces vantrel_control_rest vantrel_control_web vantrel_engines vantrel_session_ui vantrel_media_ui vantrel_app_widgets vantrel_app_commands vantrel_support_ui platform_appkit vantrel_core_ui"
  "vantrel                 | app/main            | vantrel_app"
  "testsignal              | plugins/testsignal  | platform_devices"
  "virtualoutput           | plugins/virtualoutput | platform_devices"
  "v4l2                    | plugins/v4l2        | platform_devices platform_media"
  # The benchmarks measure any target; each program links only the one it measures.
  "vantrel_bench           | bench               | QLNStreamDeck vantrel_testmain headers_engines_testing vantrel_session vantrel_session_standins vantrel_playout_queue vantrel_control_timecode vantrel_media vantrel_recorder vantrel_playout_devices vantrel_playout_audio vantrel_playout_directlink vantrel_playout_engine vantrel_session_ui vantrel_engines vantrel_playout_transitions vantrel_playout_transitions_ui vantrel_playout_mixer vantrel_playout_smartengine vantrel_media_ui vantrel_control_web vantrel_control_rest vantrel_control_surfaces vantrel_app"
)
foreach(row IN LISTS VANTREL_LAYERS)
  string(REPLACE "|" ";" cells "${row}")
  list(GET cells 0 layer_target)
  list(GET cells 1 layer_folders)
  list(GET cells 2 layer_links)
  string(STRIP "${layer_target}" layer_target)
  string(STRIP "${layer_folders}" layer_folders)
  string(STRIP "${layer_links}" layer_links)
  string(REGEX REPLACE " +" ";" layer_folders "${layer_folders}")
  string(REGEX REPLACE " +" ";" layer_links "${layer_links}")
  set_property(GLOBAL PROPERTY VANTREL_LAYER_${layer_target} "${layer_links}")
  set_property(GLOBAL PROPERTY VANTREL_LAYER_FOLDERS_${layer_target} "${layer_folders}")
  set_property(GLOBAL APPEND PROPERTY VANTREL_LAYER_TARGETS ${layer_target})
  set_property(GLOBAL APPEND PROPERTY VANTREL_LAYER_ALL_FOLDERS ${layer_folders})
endforeach()

# vantrel_layer_links(<target> <out-var>): the targets <target> builds on, from VANTREL_LAYERS.
function(vantrel_layer_links target out)
  get_property(known GLOBAL PROPERTY VANTREL_LAYER_TARGETS)
  if(NOT target IN_LIST known)
    message(FATAL_ERROR "${target} has no row in VANTREL_LAYERS (cmake/Vantrel.cmake): give it its "
      "folders and the targets it builds on there")
  endif()
  get_property(links GLOBAL PROPERTY VANTREL_LAYER_${target})
  list(FILTER links EXCLUDE REGEX "^headers_")
  set(${out} "${links}" PARENT_SCOPE)
endfunction()

# The compiler holds the table too: a target's sources see, through its include folders, only the
# folders of its own row and of the rows it builds on (directly or through them), as
# scripts/check-layers does, so an include of a higher layer does not compile. Each row's folders
# are mirrored under build/layers/<target>/ by links to the sources, a deeper folder that is
# another row's left out. The target exports its own mirror only.
function(vantrel__mirror_folder mirror folder)
  get_property(all GLOBAL PROPERTY VANTREL_LAYER_ALL_FOLDERS)
  set(inner FALSE)
  foreach(other IN LISTS all)
    string(FIND "${other}" "${folder}/" at)
    if(at EQUAL 0)
      set(inner TRUE)
    endif()
  endforeach()
  if(NOT inner)
    get_filename_component(parent "${mirror}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${mirror}/${folder}" SYMBOLIC)
    return()
  endif()
  # Another row lies inside: this folder's entries one by one, without that row's.
  file(MAKE_DIRECTORY "${mirror}/${folder}")
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${PROJECT_SOURCE_DIR}/${folder}"
    "${PROJECT_SOURCE_DIR}/${folder}/*")
  foreach(entry IN LISTS entries)
    if(NOT "${folder}/${entry}" IN_LIST all)
      vantrel__mirror_folder("${mirror}" "${folder}/${entry}")
    endif()
  endforeach()
endfunction()

# The mirror of a row's folders (made once per configure).
function(vantrel_layer_mirror target out)
  set(mirror "${CMAKE_BINARY_DIR}/layers/${target}")
  get_property(made GLOBAL PROPERTY VANTREL_LAYER_MIRRORED_${target} SET)
  if(NOT made)
    file(REMOVE_RECURSE "${mirror}")
    file(MAKE_DIRECTORY "${mirror}")
    get_property(folders GLOBAL PROPERTY VANTREL_LAYER_FOLDERS_${target})
    foreach(folder IN LISTS folders)
      string(REGEX REPLACE "/$" "" folder "${folder}")
      vantrel__mirror_folder("${mirror}" "${folder}")
    endforeach()
    set_property(GLOBAL PROPERTY VANTREL_LAYER_MIRRORED_${target} TRUE)
  endif()
  set(${out} "${mirror}" PARENT_SCOPE)
endfunction()

# vantrel_layer_includes(<target>): the include folders of a target of the table: the mirrors of
# its own row and of the header-only rows it builds on (exported), and of every other row it
# builds on (its own).
function(vantrel_layer_includes target)
  vantrel_layer_links(${target} unused)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_property(links GLOBAL PROPERTY VANTREL_LAYER_${t})
    list(APPEND todo ${links})
  endwhile()
  foreach(t IN LISTS seen)
    vantrel_layer_mirror(${t} mirror)
    if(t STREQUAL target OR t MATCHES "^headers_")
      # Header-only rows have no target to carry them: whoever builds on this one sees them too.
      target_include_directories(${target} PUBLIC "${mirror}")
    else()
      target_include_directories(${target} PRIVATE "${mirror}")
    endif()
  endforeach()
endfunction()

# Unity builds: the libraries compile in batches of VANTREL_UNITY_BATCH sources (0: the whole
# target in one). Every source of a library is kept unity-safe: no two sources of a target may
# give the same name to a helper in an anonymous namespace; a helper they share lives in a header.
# Batches of 16: the recorder, media and core compile in a fifth less CPU time than in batches of
# 8, and their longest batch takes under 20 s; one batch per target would make the recorder a
# single translation unit that compiles alone for minutes while the other cores wait. The batch
# is an option, so CI and a larger machine can measure another size.
option(VANTREL_UNITY "Build the libraries as unity batches" ON)
set(VANTREL_UNITY_BATCH 16 CACHE STRING "Sources per unity batch (0: one per target)")
# The test programs are unity batches too: most of a test source's compile time goes to the
# GoogleTest and Qt headers, which a batch parses once. Their sources follow the same rule (a
# helper two files share lives in the folder's test-support header or platform/testing/).
option(VANTREL_UNITY_TESTS "Build the test executables as unity batches too" ON)
set(VANTREL_UNITY_TESTS_BATCH 16 CACHE STRING "Sources per unity batch of a test program (0: one per program)")

function(vantrel_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${VANTREL_UNITY}
    UNITY_BUILD_BATCH_SIZE ${VANTREL_UNITY_BATCH})
endfunction()

# The test programs' own code is compiled at VANTREL_TEST_OPTIMIZATION (default -Og) whatever the
# build type: their time goes to the libraries they drive, which keep the build's level, while
# -O2 on their GoogleTest- and template-heavy batches costs about a third more compile time, and
# -O1 a quarter more than -Og (551 against 426 CPU seconds for every test batch). The
# sanitizer presets take -O0: instrumented at -O1 a test batch compiles in 2.3 times the time
# (85 s against 37 s for the playlists' batch), and the programs run ~8% longer.
set(VANTREL_TEST_OPTIMIZATION "-Og" CACHE STRING "Optimisation of the test programs' sources (empty: the build type's)")

function(vantrel_unity_test target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${VANTREL_UNITY_TESTS}
    UNITY_BUILD_BATCH_SIZE ${VANTREL_UNITY_TESTS_BATCH})
  if(VANTREL_TEST_OPTIMIZATION AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE ${VANTREL_TEST_OPTIMIZATION})
  endif()
  if(VANTREL_UNITY_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A TEST_F class derives from its fixture in the file's anonymous namespace; GCC takes a
    # source included by the batch for a header and would warn that the class may break the
    # one-definition rule, which cannot happen in a file included once.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Every test program starts from one precompiled header of what nearly all of them include
# (GoogleTest, Qt Core's strings, files, processes and JSON, the standard library's threads): the
# header costs each batch about 3 s of its 5-25 s, and one program's copy serves them all. The
# header holds only what the per-program definitions (QT_TESTCASE_BUILDDIR, the data folders, the
# Qt modules a program links) do not reach; a program whose definitions do reach it is warned that
# the header is not used and compiles without it.
option(VANTREL_TEST_PCH "The test programs share a precompiled header" ON)
function(vantrel_test_pch target)
  if(NOT VANTREL_TEST_PCH)
    return()
  endif()
  if(NOT TARGET vantrel_test_pch)
    set(main ${PROJECT_BINARY_DIR}/vantrel_test_pch.cpp)
    if(NOT EXISTS ${main})
      file(WRITE ${main} "int main() { return 0; }\n")
    endif()
    add_executable(vantrel_test_pch ${main})
    target_link_libraries(vantrel_test_pch PRIVATE GTest::gtest Qt6::Core)
    target_precompile_headers(vantrel_test_pch PRIVATE <gtest/gtest.h> <QByteArray> <QCoreApplication>
      <QCryptographicHash> <QDir> <QFile> <QFileInfo> <QJsonArray> <QJsonDocument> <QJsonObject>
      <QProcess> <QString> <QStringList> <QTemporaryDir> <QThread> <QVariant> <atomic> <chrono>
      <cmath> <cstring> <functional> <map> <memory> <mutex> <random> <string> <thread> <vector>)
    vantrel_unity_test(vantrel_test_pch)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(vantrel_test_pch PRIVATE -pthread)
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM vantrel_test_pch)
  # The file of moc's output holds little or nothing of a test program's: loading the header
  # would cost it more than it saves.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # -pthread, which some libraries' flags bring along, defines _REENTRANT: the header and every
    # program take it alike.
    target_compile_options(${target} PRIVATE -pthread -Wno-error=invalid-pch)
  endif()
endfunction()

# Refuses the per-folder LABEL and TIMEOUT files that used to carry what TESTS now says.
function(vantrel_refuse_test_files dir)
  foreach(f LABEL TIMEOUT)
    if(EXISTS ${dir}/${f})
      message(FATAL_ERROR "${dir}/${f} is no longer read: give the label and time-out in the TESTS "
        "of the folder's vantrel_subsystem() call")
    endif()
  endforeach()
endfunction()

# Window tests (label x11) run on a virtual X server of their own, so that what they grab is what
# the X server drew, fonts and all; every other test runs on the offscreen platform.
find_program(VANTREL_XVFB_RUN xvfb-run)
if(NOT VANTREL_XVFB_RUN)
  message(WARNING "xvfb-run not found: the x11 tests cannot run (scripts/install-deps installs it)")
  set(VANTREL_XVFB_RUN xvfb-run)
endif()

# vantrel_test(<name> DIR <folder> LINKS <lib>... [LABEL unit|peer|ui|x11] [TIMEOUT s])
# One GoogleTest executable per component folder: every .cpp of <folder>.
function(vantrel_test name)
  cmake_parse_arguments(ARG "" "DIR;LABEL;TIMEOUT" "LINKS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  vantrel_refuse_test_files(${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR})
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
  vantrel_unity_test(${name})
  vantrel_test_pch(${name})
  if(ARG_LABEL STREQUAL "x11")
    add_test(NAME ${name} COMMAND ${VANTREL_XVFB_RUN} -a -s "-screen 0 1920x1080x24" $<TARGET_FILE:${name}>)
    set(environment "QT_QPA_PLATFORM=xcb;VANTREL_SCREENSHOTS_DIR=${PROJECT_BINARY_DIR}/screenshots")
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(environment "QT_QPA_PLATFORM=offscreen")
  endif()
  # The time-outs are about three times a run of the main build; the sanitizers run the same tests
  # several times slower.
  if(VANTREL_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${environment}")
endfunction()

# vantrel_bench(<name> SOURCES <file>... LINKS <lib>...)
# A benchmark's own source is compiled at VANTREL_BENCH_OPTIMIZATION (empty: the build type's). CI
# only checks that the benchmarks build, never runs them, and sets a cheaper level; scripts/bench
# resets it, so measured figures always come from the build type's code.
set(VANTREL_BENCH_OPTIMIZATION "" CACHE STRING "Optimisation of the benchmarks' own sources (empty: the build type's)")
function(vantrel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(VANTREL_BENCH_OPTIMIZATION)
    target_compile_options(${name} PRIVATE ${VANTREL_BENCH_OPTIMIZATION})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# vantrel_ui_library(<target> [PUBLIC_LINKS <lib>...] [LINKS <lib>...])
# The interface code of the current subsystem (every source of its ui/ folder), a target of its own
# so that the engines build without Qt Widgets; its internal links come from VANTREL_LAYERS. The
# tests of ui/tests are made by vantrel_subsystem() and link this target.
function(vantrel_ui_library target)
  cmake_parse_arguments(ARG "" "" "LINKS;PUBLIC_LINKS" ${ARGN})
  vantrel_layer_links(${target} layers)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)
  add_library(${target} STATIC ${sources})
  vantrel_layer_includes(${target})
  target_link_libraries(${target} PUBLIC ${layers} ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_LINKS})
  vantrel_unity(${target})
  if(TARGET ${target}_tests)
    target_link_libraries(${target}_tests PRIVATE ${target})
  endif()
endfunction()

# vantrel_plugin(<target> OUTPUT_NAME <name> [LINKS <lib>...] [EXTRA <file>...])
# A device plug-in: a module of every source in the current folder, loaded from the plug-ins
# folder; its internal links come from VANTREL_LAYERS.
function(vantrel_plugin target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "LINKS;EXTRA" ${ARGN})
  vantrel_layer_links(${target} layers)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} MODULE ${sources} ${ARG_EXTRA})
  vantrel_layer_includes(${target})
  target_link_libraries(${target} PRIVATE ${layers} ${ARG_LINKS})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins
    PREFIX ""
    OUTPUT_NAME "${ARG_OUTPUT_NAME}")
  vantrel_unity(${target})
endfunction()

# vantrel_subsystem(<target> [PUBLIC_LINKS <lib>...] [LINKS <lib>...] [TEST_LINKS <lib>...]
#                   [TESTS <folder> <label> <timeout-s> ...])
# A subsystem target made of every source below the current folder except tests/, ui/, bench/
# and testing/ (test support) folders; it builds on the targets of its VANTREL_LAYERS row, the
# LINKS name outside libraries only. Each folder holding a tests/ folder gets a test executable
# <target>_<folder>_tests; TESTS gives each one's CTest label (unit, peer, ui, x11: windows on a
# virtual X server) and time-out:
# about three times its run measured on a loaded machine, 60 s at least ("." is the tests/
# folder beside this CMakeLists). A folder that TESTS does not name runs as "unit" with 300 s.
function(vantrel_subsystem target)
  cmake_parse_arguments(ARG "" "" "LINKS;PUBLIC_LINKS;TEST_LINKS;TESTS" ${ARGN})
  vantrel_layer_links(${target} layers)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(sources)
  set(testdirs)
  foreach(f ${all})
    # A deeper folder with a CMakeLists of its own is a target of its own.
    get_filename_component(owner "${f}" DIRECTORY)
    set(nested FALSE)
    while(owner)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${owner}/CMakeLists.txt)
        set(nested TRUE)
        break()
      endif()
      get_filename_component(owner "${owner}" DIRECTORY)
    endwhile()
    if(nested)
      continue()
    endif()
    if(f MATCHES "(^|/)tests/")
      string(REGEX REPLACE "/?tests/.*$" "" d "${f}")
      if(d STREQUAL "")
        set(d ".") # an empty element would vanish from the list
      endif()
      list(APPEND testdirs "${d}")
    elseif(NOT f MATCHES "(^|/)(ui|bench|testing)/")
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
  endforeach()
  add_library(${target} STATIC ${sources})
  vantrel_layer_includes(${target})
  target_link_libraries(${target} PUBLIC ${layers} ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_LINKS})
  vantrel_unity(${target})

  list(LENGTH ARG_TESTS n)
  math(EXPR rem "${n} % 3")
  if(NOT rem EQUAL 0)
    message(FATAL_ERROR "${target}: TESTS takes <folder> <label> <timeout> triples")
  endif()
  list(REMOVE_DUPLICATES testdirs)
  math(EXPR last "${n} - 1")
  set(starts)
  if(n GREATER 0)
    foreach(i RANGE 0 ${last} 3)
      list(APPEND starts ${i})
    endforeach()
  endif()
  foreach(i IN LISTS starts)
    list(GET ARG_TESTS ${i} folder)
    if(NOT folder IN_LIST testdirs)
      message(FATAL_ERROR "${target}: TESTS names ${folder}, which holds no tests/ folder")
    endif()
  endforeach()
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
    foreach(i IN LISTS starts)
      list(GET ARG_TESTS ${i} folder)
      if(folder STREQUAL d)
        math(EXPR li "${i} + 1")
        math(EXPR ti "${i} + 2")
        list(GET ARG_TESTS ${li} label)
        list(GET ARG_TESTS ${ti} timeout)
      endif()
    endforeach()
    vantrel_test(${tname} DIR ${tdir} LINKS ${target} ${layers} ${ARG_PUBLIC_LINKS} ${ARG_LINKS} ${ARG_TEST_LINKS}
      LABEL ${label} TIMEOUT ${timeout})
  endforeach()
endfunction()
