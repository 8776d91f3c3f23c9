# Helpers shared by every folder's CMakeLists.txt.

# krv_add_library(<target> [DIRS <subfolders>...] [EXCLUDE <regex>...] [LIBS <libs>...])
# A static library of every .cpp under the current folder (recursively), or under the named
# subfolders only, with the project root as include root, so headers are included as
# "framework/json/...". Without sources yet it is an interface library that passes LIBS on.
function(krv_add_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;LIBS" ${ARGN})
  set(roots "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_DIRS)
    list(TRANSFORM ARG_DIRS PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE roots)
  endif()
  set(patterns)
  foreach(root IN LISTS roots)
    list(APPEND patterns "${root}/*.cpp" "${root}/*.c")
  endforeach()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${patterns})
  foreach(rx IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# krv_add_vst_plugin(<target> <output name> SOURCES <files>... LIBS <libs>...)
# A VST 2 plug-in library as hosts load it: "<output name>.so" without the "lib" prefix, built
# with hidden symbols, every symbol resolved at link time (outside the fuzz build), and only the entry points of
# plugin/entry/exports.map exported (VSTPluginMain, main, MAIN, and the ACF entry points of a
# library that carries them).
function(krv_add_vst_plugin target output)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(exports "${PROJECT_SOURCE_DIR}/plugin/entry/exports.map")
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${output}"
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${exports}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${exports}")
  # clang links its sanitizer runtime into executables only, so a plug-in instrumented by it
  # leaves the runtime's symbols to the loading process: the check holds outside the fuzz build.
  if(NOT KRV_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# krv_sources_new_to(<executable> <out var> <sources>...)
# The sources (made absolute from the current folder) that no earlier call gave <executable>, which
# from now on counts them as its own: a file listed by several calls is compiled once.
function(krv_sources_new_to executable out)
  get_property(taken GLOBAL PROPERTY KRV_SOURCES_OF_${executable})
  set(fresh)
  foreach(src IN LISTS ARGN)
    get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT path IN_LIST taken)
      list(APPEND fresh "${path}")
      list(APPEND taken "${path}")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KRV_SOURCES_OF_${executable} "${taken}")
  set(${out} "${fresh}" PARENT_SCOPE)
endfunction()

# krv_compile_for_executable(<object library>)
# Compiles an object library that only executables link as code for an executable (-fPIE where a
# library would get -fPIC), with the flags in the order an executable's units get them: the
# units compile as they did when each test was an executable of its own, and stay hits of the
# compiler cache of a tree built either way.
function(krv_compile_for_executable target)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT options)
    set(options)
  endif()
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE OFF
    COMPILE_OPTIONS "${CMAKE_CXX_COMPILE_OPTIONS_PIE};${options}")
endfunction()

# krv_unity_build(<target>)
# Compiles the target's files in batches, each batch one unit that parses the common headers
# (mostly the standard library's) once. Every build does so for the tests; the libraries only in
# the sanitizer builds (CMAKE_UNITY_BUILD), so that the release build still compiles each library
# file alone and shows a missing include. Files of one batch share one unit: names in their
# anonymous namespaces, static functions and macros must differ. gcc takes a file included by the
# batch's unit for a header and warns that a test class derives from a fixture in an anonymous
# namespace, which in its own file it may: that warning is off for these targets.
function(krv_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KRV_UNITY_BATCH})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# krv_join_aggregate(<executable> <library>)
# The executable compiles its files with what <library> carries: its compile definitions, options
# and include folders (with those of the libraries it links), its libraries and its dependencies.
# Every library of one executable must give a macro the same value; krv_check_aggregates says so
# at the end of the configuration.
function(krv_join_aggregate executable library)
  target_link_libraries(${executable} PRIVATE ${library})
  foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
    set_property(TARGET ${executable} APPEND PROPERTY ${property} "$<TARGET_PROPERTY:${library},${property}>")
  endforeach()
  get_property(members GLOBAL PROPERTY KRV_MEMBERS_OF_${executable})
  if(NOT members)
    set_property(GLOBAL APPEND PROPERTY KRV_AGGREGATES ${executable})
  endif()
  set_property(GLOBAL APPEND PROPERTY KRV_MEMBERS_OF_${executable} ${library})
endfunction()

# krv_alone_if_x11(<executable> <sources>...)
# Xlib's headers declare names at global scope (KeyCode, Window, Display, ...) that the view's
# namespace also has: after another file's "using namespace VSTGUI" they are ambiguous, so a file
# that includes them (directly or through the XTest helpers of the tests) is a unit of its own.
function(krv_alone_if_x11 executable)
  foreach(src IN LISTS ARGN)
    file(STRINGS "${src}" x11 REGEX "#include [<\"](X11/|.*XTest)")
    if(x11)
      set_source_files_properties("${src}" TARGET_DIRECTORY ${executable} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# krv_check_aggregates(): run at the end of the configuration (see the top CMakeLists.txt).
# Makes an executable depend on what its libraries were made to depend on (add_dependencies on
# <name> of krv_add_gtest: the product library, a host, a tool, a packed archive its tests load),
# so that building the executable alone builds them: an object library's dependencies only order
# its own compilation, and `cmake --build --target <executable>` left what the tests load unbuilt,
# or stale. Spells the paths that the libraries of one executable define as macros in one way
# (folders such as tests/gui/editor/../golden and tests/gui/widgets/../golden name one place), then
# fails when two libraries of one executable give a macro different values: the executable's
# shared units could not tell them apart.
function(krv_check_aggregates)
  get_property(aggregates GLOBAL PROPERTY KRV_AGGREGATES)
  foreach(executable IN LISTS aggregates)
    get_property(members GLOBAL PROPERTY KRV_MEMBERS_OF_${executable})
    foreach(library IN LISTS members)
      get_target_property(loaded ${library} MANUALLY_ADDED_DEPENDENCIES)
      if(loaded)
        add_dependencies(${executable} ${loaded})
      endif()
      get_target_property(definitions ${library} COMPILE_DEFINITIONS)
      if(NOT definitions)
        continue()
      endif()
      set(spelled)
      foreach(definition IN LISTS definitions)
        if(definition MATCHES "^([A-Za-z_0-9]+)=\"(/[^\"]*/\\.\\./[^\"]*)\"$")
          set(macro "${CMAKE_MATCH_1}")
          cmake_path(SET path NORMALIZE "${CMAKE_MATCH_2}")
          set(definition "${macro}=\"${path}\"")
        endif()
        list(APPEND spelled "${definition}")
        string(REGEX REPLACE "=.*" "" macro "${definition}")
        string(MAKE_C_IDENTIFIER "${executable}_${macro}" key)
        if(DEFINED value_${key} AND NOT "${value_${key}}" STREQUAL "${definition}")
          message(FATAL_ERROR "${executable}: ${library} defines ${definition}, another of its libraries ${value_${key}}")
        endif()
        set(value_${key} "${definition}")
      endforeach()
      set_property(TARGET ${library} PROPERTY COMPILE_DEFINITIONS "${spelled}")
    endforeach()
  endforeach()
endfunction()

# krv_add_gtest(<name> SOURCES <files>... [LIBS <libs>...] [LABELS <labels>...])
# The test files of <name>, compiled in unity batches by one test executable per
# tests/<subsystem>/ folder and kind, with the settings of the object library <name> (so
# target_compile_definitions, add_dependencies and target_link_libraries on <name> apply to them): <subsystem>_tests, <subsystem>_<labels>_tests (such as
# <subsystem>_concurrency_tests), and <subsystem>_allocation_tests for the tests that list
# tests/support/AllocationCounter.cpp, which replaces the global operator new. One executable
# links the libraries once, where one per call relinked them all for every change. A source that
# several calls of one executable list (a shared driver) is compiled once.
# Every test case becomes a CTest test, run in its own process as before, with the time limit
# KRV_TEST_TIMEOUT.
# Label "concurrency" marks tests that CI also runs under ThreadSanitizer.
# ALONE takes GoogleTest filters (such as "Packages/ProcessShare.*") of cases that run with no
# other test beside them: their bounds are of the wall clock of a machine that other tests do not
# load.
function(krv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ALONE" ${ARGN})
  set(kind)
  foreach(src IN LISTS ARG_SOURCES)
    if(src MATCHES "(^|/)AllocationCounter\\.cpp$")
      set(kind allocation)
    endif()
  endforeach()
  set(labels ${ARG_LABELS})
  list(SORT labels)
  list(APPEND kind ${labels})
  file(RELATIVE_PATH within "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/.*" "" subsystem "${within}")
  list(PREPEND kind ${subsystem})
  list(JOIN kind "_" aggregate)
  string(MAKE_C_IDENTIFIER "${aggregate}_tests" aggregate)

  if(NOT TARGET ${aggregate})
    add_executable(${aggregate})
    target_link_libraries(${aggregate} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    if(KRV_FUZZ)
      # Linked at a fixed address: a position-independent instrumented test binary spends a good
      # part of the start of every test (each a process of its own) on half a million relocations.
      target_link_options(${aggregate} PRIVATE -no-pie)
    endif()
    if("concurrency" IN_LIST ARG_LABELS)
      add_dependencies(krv_concurrency_tests ${aggregate})
    endif()
    # Tests never touch the user's data: the data root defaults to a folder of the build tree
    # (tests that write there make their own unique subfolder, see tests/support/TempDir.h).
    set(props ENVIRONMENT "KRV_DATA_ROOT=${PROJECT_BINARY_DIR}/tests/${subsystem}/data-root"
        TIMEOUT ${KRV_TEST_TIMEOUT})
    if(ARG_LABELS)
      list(APPEND props LABELS "${ARG_LABELS}")
    endif()
    set_property(TARGET ${aggregate} PROPERTY KRV_TEST_PROPERTIES "${props}")
    # Once the folder has listed every test of the executable, and the cases that run alone.
    # (A deferred call's arguments are read when it runs: the name is spelled out now.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL krv_discover_gtests [[${aggregate}]])")
  endif()
  if(ARG_ALONE)
    set_property(TARGET ${aggregate} APPEND PROPERTY KRV_TESTS_ALONE ${ARG_ALONE})
  endif()

  # The files join the executable itself, which compiles them in unity batches; the library <name>
  # compiles nothing of its own and hands the executable what the call and the lines after it set
  # on <name> (definitions, options, include folders, libraries, dependencies).
  krv_sources_new_to(${aggregate} sources ${ARG_SOURCES})
  target_sources(${aggregate} PRIVATE ${sources})
  krv_unity_build(${aggregate})
  krv_alone_if_x11(${aggregate} ${sources})
  set(empty "${PROJECT_BINARY_DIR}/tests/krv_no_sources.cpp")
  file(CONFIGURE OUTPUT "${empty}" CONTENT "// A test library whose files the executable compiles.\n")
  add_library(${name} OBJECT "${empty}")
  krv_compile_for_executable(${name})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
  krv_join_aggregate(${aggregate} ${name})
  # In the fuzz build the tests link the libraries instrumented for libFuzzer; their own units need
  # none of its coverage counters.
  if(KRV_FUZZ)
    target_compile_options(${aggregate} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# The CTest tests of a test executable, one for each case: those that krv_add_gtest named ALONE run
# with no other test beside them (RUN_SERIAL). A case of a value-parameterised test is named as
# GoogleTest names it (Prefix/Suite.Test/RowName, the row's name from the instantiation's name
# generator): NO_PRETTY_VALUES keeps CTest from appending the printed parameter, which for a struct
# row is its bytes, different from build to build.
function(krv_discover_gtests aggregate)
  get_property(props TARGET ${aggregate} PROPERTY KRV_TEST_PROPERTIES)
  get_property(alone TARGET ${aggregate} PROPERTY KRV_TESTS_ALONE)
  set(discover DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES)
  if(NOT alone)
    gtest_discover_tests(${aggregate} ${discover} PROPERTIES ${props})
    return()
  endif()
  list(JOIN alone ":" filter)
  gtest_discover_tests(${aggregate} ${discover} TEST_FILTER "-${filter}" PROPERTIES ${props})
  gtest_discover_tests(${aggregate} ${discover} TEST_FILTER "${filter}" TEST_LIST ${aggregate}_ALONE
    PROPERTIES ${props} RUN_SERIAL TRUE)
endfunction()

# krv_add_bench(<name> SOURCES <files>... [LIBS <libs>...])
# The benchmarks of <name>, compiled with the settings of the object library <name> by one
# benchmark executable per bench/<subsystem>/ folder, <subsystem>_benchmarks (those that count
# allocations with tests/support/AllocationCounter.cpp in <subsystem>_allocation_benchmarks), as
# the tests, but one unit per file: their files each have a rig of the same names.
function(krv_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  file(RELATIVE_PATH within "${PROJECT_SOURCE_DIR}/bench" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/.*" "" aggregate "${within}")
  foreach(src IN LISTS ARG_SOURCES)
    if(src MATCHES "(^|/)AllocationCounter\\.cpp$")
      string(APPEND aggregate "_allocation")
      break()
    endif()
  endforeach()
  string(MAKE_C_IDENTIFIER "${aggregate}_benchmarks" aggregate)
  if(NOT TARGET ${aggregate})
    add_executable(${aggregate})
    target_link_libraries(${aggregate} PRIVATE benchmark::benchmark benchmark::benchmark_main)
  endif()

  krv_sources_new_to(${aggregate} sources ${ARG_SOURCES})
  target_sources(${aggregate} PRIVATE ${sources})
  set(empty "${PROJECT_BINARY_DIR}/bench/krv_no_sources.cpp")
  file(CONFIGURE OUTPUT "${empty}" CONTENT "// A benchmark library whose files the executable compiles.\n")
  add_library(${name} OBJECT "${empty}")
  krv_compile_for_executable(${name})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  krv_join_aggregate(${aggregate} ${name})
endfunction()

# krv_lay_out_content(<folder> <source folder>...)
# Lays a folder out at configure time from source folders, each laid over the ones before it: a
# file of a later folder replaces the file of the same name. Every file is copied whatever its
# time stamp (file(COPY) skips a file whose destination has the same time, which a fresh checkout
# gives to every file). Relative source folders are taken from the current source folder. The
# sources become configure dependencies, so an edit lays the folder out again.
function(krv_lay_out_content folder)
  file(REMOVE_RECURSE "${folder}")
  foreach(source IN LISTS ARGN)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE "${source}" "${source}/*")
    foreach(file IN LISTS files)
      get_filename_component(parent "${folder}/${file}" DIRECTORY)
      file(MAKE_DIRECTORY "${parent}")
      file(COPY_FILE "${source}/${file}" "${folder}/${file}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}/${file}")
    endforeach()
  endforeach()
endfunction()

# krv_pack_content(<target> <folder> <out.krvz> [STRIPS <subfolder>])
# Packs a folder of the source tree into a packed content archive at build time (tools/krvzpack).
# A relative folder is taken from the current source folder, a relative output from the current
# build folder. The archive is rebuilt when a file of the folder changes, appears or goes. With
# STRIPS, the folder is packed from a staged copy into whose subfolder tools/uistrips draws the
# product's film strips first.
function(krv_pack_content target folder out)
  cmake_parse_arguments(ARG "" "STRIPS" "" ${ARGN})
  get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(out "${out}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  # Written only when the list changes, so that a removed file also repacks.
  file(CONFIGURE OUTPUT "${out}.inputs" CONTENT "${inputs}")
  if(DEFINED ARG_STRIPS)
    set(stage "${out}.stage")
    add_custom_command(OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E rm -rf "${stage}"
      COMMAND ${CMAKE_COMMAND} -E copy_directory "${folder}" "${stage}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}/${ARG_STRIPS}"
      COMMAND uistrips "${stage}/${ARG_STRIPS}"
      COMMAND krvzpack "${stage}" "${out}"
      DEPENDS krvzpack uistrips ${inputs} "${out}.inputs"
      COMMENT "Packing ${folder} with its film strips"
      VERBATIM)
  else()
    add_custom_command(OUTPUT "${out}"
      COMMAND krvzpack "${folder}" "${out}"
      DEPENDS krvzpack ${inputs} "${out}.inputs"
      COMMENT "Packing ${folder}"
      VERBATIM)
  endif()
  add_custom_target(${target} ALL DEPENDS "${out}")
endfunction()
