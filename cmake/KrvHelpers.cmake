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

# krv_add_gtest(<name> SOURCES <files>... [LIBS <libs>...] [LABELS <labels>...])
# One GoogleTest executable; every test case becomes a CTest test.
# Label "concurrency" marks tests that CI also runs under ThreadSanitizer.
function(krv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
  if("concurrency" IN_LIST ARG_LABELS)
    add_dependencies(krv_concurrency_tests ${name})
  endif()
  # Tests never touch the user's data: the data root defaults to a folder of the build tree
  # (tests that write there make their own unique subfolder, see tests/support/TempDir.h).
  set(props ENVIRONMENT "KRV_DATA_ROOT=${CMAKE_CURRENT_BINARY_DIR}/data-root")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# krv_add_bench(<name> SOURCES <files>... [LIBS <libs>...])
function(krv_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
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
