# qelt_add_plugin(<effect> [NAME <Name>] [CLASS <type>] [HEADER <include>] [FACE <target>]
#                 FORMATS AU LV2)
#
# Makes every format of one effect from its static library target <effect>, whose type CLASS
# (default: <effect> capitalised) is declared in HEADER (default: <effect>/<effect>.hpp) with
# its `table`, `identity` and `presets`. NAME (default: CLASS) must be the identity's name; it
# names the files and the factory, and the generated sources check it at compile time.
#
# AU: the target <effect>-au, the module <build>/au/<Name>.component/<Name>.so with its
#   Info.plist and Presets/<preset>.aupreset beside it (on Apple systems the bundle
#   <build>/au/<Name>.component), exporting only <Name>Factory.
# LV2 (where the adapter is built): the target <effect>-lv2, the bundle <build>/lv2/<Name>.lv2
#   with its binary, exporting only lv2_descriptor, and its Turtle; where the UI layer is
#   built, also its UI binary (qelt_add_lv2_ui): the face target FACE, or the generic face.
# Every file but the sources' templates is written at build time from the effect's own
# declarations, by programs built from the effect (run through the cross build's emulator).
# Tests every effect gets: `qelt-host validate` on the module, the .aupreset files loaded
# through the module's class info, lv2_validate on the bundle, and lilv's view of it.
# Install: the module into QELT_COMPONENT_INSTALL_DIR, the bundle (component lv2) into
# QELT_LV2_INSTALL_DIR, the presets (component au-presets) under QELT_AUPRESET_INSTALL_DIR;
# each only if it was built, so that a build of a few targets installs what it has.
#
# Sets QELT_DEFAULT_COMPONENT (the first AU module target made) and, in the caller's scope,
# <EFFECT>_AU_MODULE_DIR, <EFFECT>_LV2_PATH and <EFFECT>_LV2_BUNDLE for its own tests.

include_guard(GLOBAL)
include(GNUInstallDirs)

set(QELT_PLUGIN_TEMPLATES ${CMAKE_CURRENT_LIST_DIR}/templates)
set(QELT_PLUGIN_TESTING ${PROJECT_SOURCE_DIR}/testing)

set(QELT_COMPONENT_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/qelt/components" CACHE STRING
  "Where cmake --install puts components, relative to the prefix")
set(QELT_LV2_INSTALL_DIR "lib/lv2" CACHE PATH "the folder LV2 bundles are installed into")
if(APPLE)
  set(_qelt_aupreset_root "$ENV{HOME}/Library/Audio/Presets")
else()
  set(_qelt_aupreset_root "share/qelt/presets")
endif()
set(QELT_AUPRESET_INSTALL_DIR "${_qelt_aupreset_root}" CACHE PATH
  "the folder whose <maker>/<name> folders get each effect's .aupreset files")

# A build step's program runs on the build machine: in a cross build through the emulator
# (qemu-user), which add_custom_command puts before an executable target by itself.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QELT_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR} REQUIRED)
  list(GET CMAKE_FIND_ROOT_PATH 0 _qelt_sysroot)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QELT_QEMU} -L ${_qelt_sysroot})
endif()

# The linker options every module shares: one export, nothing of the static libraries inside
# in its dynamic table, and on Linux every symbol resolved at link time.
function(_qelt_module_exports target export)
  set(QELT_EXPORT ${export})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(APPLE)
    configure_file(${QELT_PLUGIN_TEMPLATES}/exports.txt.in ${dir}/exports.txt @ONLY)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${dir}/exports.txt)
    target_link_options(${target} PRIVATE "LINKER:-exported_symbols_list,${dir}/exports.txt")
  else()
    configure_file(${QELT_PLUGIN_TEMPLATES}/exports.map.in ${dir}/exports.map @ONLY)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${dir}/exports.map)
    # The static libraries inside are built with default visibility: the version script is
    # what keeps their symbols (and the C++ runtime's inline ones) out of the dynamic table.
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${dir}/exports.map"
      "LINKER:--exclude-libs,ALL")
    # A missing symbol fails the link here rather than in a host; a sanitizer's runtime
    # supplies its symbols only when the host loads it.
    if(NOT QELT_SANITIZE)
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
  endif()
endfunction()

function(_qelt_add_au effect name class header)
  set(target ${effect}-au)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(QELT_NAME ${name})
  set(QELT_CLASS ${class})
  set(QELT_HEADER ${header})
  configure_file(${QELT_PLUGIN_TEMPLATES}/au_factory.cpp.in ${gen}/factory.cpp @ONLY)
  configure_file(${QELT_PLUGIN_TEMPLATES}/au_files.cpp.in ${gen}/files.cpp @ONLY)

  add_library(${target} MODULE ${gen}/factory.cpp)
  target_link_libraries(${target} PRIVATE
    ${effect} qelt_au platform::AudioToolbox platform::CoreFoundation qelt_warnings)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name})
  _qelt_module_exports(${target} ${name}Factory)

  # The folder of the installed component: on Apple systems the bundle <Name>.component laid out
  # by hand (the executable in Contents/MacOS, the Info.plist in Contents, the presets in
  # Contents/Resources), so that nothing but the build step below ever writes its Info.plist;
  # elsewhere <Name>.so, Info.plist and Presets/ side by side.
  set(component ${PROJECT_BINARY_DIR}/au/${name}.component)
  if(APPLE)
    set(module_dir ${component}/Contents)
    set(presets_dir ${module_dir}/Resources/Presets)
    set_target_properties(${target} PROPERTIES
      PREFIX ""
      SUFFIX ""
      LIBRARY_OUTPUT_DIRECTORY ${module_dir}/MacOS)
  else()
    set(module_dir ${component})
    set(presets_dir ${module_dir}/Presets)
    set_target_properties(${target} PROPERTIES
      PREFIX ""
      SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${module_dir}
      INSTALL_RPATH "$ORIGIN/../..")
  endif()

  # The Info.plist and the presets, written by a program that builds an instance of the effect
  # and asks it for each preset's class info, as a host saving a preset would.
  add_executable(${effect}-au-files ${gen}/files.cpp)
  target_link_libraries(${effect}-au-files PRIVATE ${effect} qelt_au_generate qelt_warnings)
  set(user_presets ${gen}/user-presets)
  add_custom_command(
    OUTPUT ${module_dir}/Info.plist
    BYPRODUCTS ${presets_dir} ${user_presets}
    COMMAND ${effect}-au-files ${module_dir} ${presets_dir} ${user_presets}
    DEPENDS ${effect}-au-files
    COMMENT "Writing the Info.plist and presets of ${name}'s Audio Unit"
    VERBATIM)
  add_custom_target(${effect}-au-plist DEPENDS ${module_dir}/Info.plist)
  add_dependencies(${target} ${effect}-au-plist)

  set(component_dir ${QELT_COMPONENT_INSTALL_DIR}/${name}.component)
  if(APPLE)
    install(TARGETS ${target} LIBRARY DESTINATION ${component_dir}/Contents/MacOS OPTIONAL)
    install(FILES ${module_dir}/Info.plist DESTINATION ${component_dir}/Contents OPTIONAL)
    install(DIRECTORY ${presets_dir} DESTINATION ${component_dir}/Contents/Resources OPTIONAL)
  else()
    install(TARGETS ${target} LIBRARY DESTINATION ${component_dir} OPTIONAL)
    install(FILES ${module_dir}/Info.plist DESTINATION ${component_dir} OPTIONAL)
    install(DIRECTORY ${presets_dir} DESTINATION ${component_dir} OPTIONAL)
  endif()
  # cmake --install <build> --component au-presets: where Audio Unit hosts look for a user's
  # presets on macOS.
  install(DIRECTORY ${user_presets}/ DESTINATION ${QELT_AUPRESET_INSTALL_DIR}
    COMPONENT au-presets OPTIONAL FILES_MATCHING PATTERN "*.aupreset")

  # A target rather than a path, so that whatever uses the default (qelt-host, its tests)
  # builds after the module and its generated files.
  if(NOT DEFINED CACHE{QELT_DEFAULT_COMPONENT} OR QELT_DEFAULT_COMPONENT STREQUAL "")
    set(QELT_DEFAULT_COMPONENT ${target} CACHE STRING
      "the component qelt-host loads when none is named: an AU module target of this build (the first one made) or a path")
  endif()

  string(TOUPPER ${effect} EFFECT)
  set(${EFFECT}_AU_MODULE_DIR ${module_dir} PARENT_SCOPE)

  if(QELT_BUILD_TESTS)
    _qelt_au_tests(${effect} ${name} ${class} ${header} ${presets_dir})
  endif()
endfunction()

function(_qelt_add_lv2 effect name class header face)
  set(target ${effect}-lv2)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(QELT_NAME ${name})
  set(QELT_CLASS ${class})
  set(QELT_HEADER ${header})
  configure_file(${QELT_PLUGIN_TEMPLATES}/lv2_entry.cpp.in ${gen}/entry.cpp @ONLY)
  configure_file(${QELT_PLUGIN_TEMPLATES}/lv2_files.cpp.in ${gen}/files.cpp @ONLY)

  # A folder of bundles only, so that LV2_PATH=<build>/lv2 finds them and nothing else.
  set(path ${PROJECT_BINARY_DIR}/lv2)
  set(bundle ${path}/${name}.lv2)
  add_library(${target} MODULE ${gen}/entry.cpp)
  target_link_libraries(${target} PRIVATE ${effect} qelt_lv2 qelt_warnings)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${bundle})
  if(APPLE)
    set(suffix ".dylib")
  else()
    set(suffix ".so")
  endif()
  set_target_properties(${target} PROPERTIES SUFFIX ${suffix})
  _qelt_module_exports(${target} lv2_descriptor)

  # Its UI, where the UI layer is built: the effect's own face, or the generic one.
  set(ui_binary "")
  if(COMMAND qelt_add_lv2_ui)
    qelt_add_lv2_ui(${effect} CLASS ${class} HEADER ${header} BUNDLE ${bundle} NAME ${name}
      FACE "${face}")
    set(ui_binary ${${effect}_LV2_UI_BINARY})
  endif()

  # The Turtle, written by a program built from the same declarations the binary is.
  add_executable(${effect}-lv2-files ${gen}/files.cpp)
  target_link_libraries(${effect}-lv2-files PRIVATE ${effect} qelt_lv2 qelt_warnings)
  set(ttl ${bundle}/manifest.ttl ${bundle}/plugins.ttl ${bundle}/presets.ttl)
  add_custom_command(
    OUTPUT ${ttl}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}
    COMMAND ${effect}-lv2-files ${bundle} $<TARGET_FILE_NAME:${target}> ${ui_binary}
    DEPENDS ${effect}-lv2-files
    COMMENT "Writing the Turtle of ${name}.lv2"
    VERBATIM)
  add_custom_target(${effect}-lv2-turtle DEPENDS ${ttl})
  add_dependencies(${target} ${effect}-lv2-turtle)

  # cmake --install <build> --component lv2: into the system's LV2 folder under the prefix, or
  # wherever QELT_LV2_INSTALL_DIR says (e.g. $HOME/.lv2). Only a bundle that was built: the
  # build makes its folder beforehand, and an empty bundle folder would only puzzle a host's scan.
  if(IS_ABSOLUTE "${QELT_LV2_INSTALL_DIR}")
    set(destination "${QELT_LV2_INSTALL_DIR}")
  else()
    set(destination "\${CMAKE_INSTALL_PREFIX}/${QELT_LV2_INSTALL_DIR}")
  endif()
  install(CODE "
    if(EXISTS \"${bundle}/manifest.ttl\" AND EXISTS \"${bundle}/${name}${suffix}\")
      file(INSTALL DESTINATION \"${destination}\" TYPE DIRECTORY FILES \"${bundle}\"
        FILES_MATCHING PATTERN \"*.ttl\"
        PATTERN \"${name}${suffix}\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
          GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()" COMPONENT lv2)

  string(TOUPPER ${effect} EFFECT)
  set(${EFFECT}_LV2_PATH ${path} PARENT_SCOPE)
  set(${EFFECT}_LV2_BUNDLE ${bundle} PARENT_SCOPE)

  if(QELT_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
    _qelt_lv2_tests(${effect} ${name} ${class} ${header} ${bundle})
  endif()
endfunction()

function(qelt_add_plugin effect)
  cmake_parse_arguments(ARG "" "NAME;CLASS;HEADER;FACE" "FORMATS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qelt_add_plugin: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${effect})
    message(FATAL_ERROR "qelt_add_plugin: no target ${effect}")
  endif()
  if(NOT ARG_CLASS)
    string(SUBSTRING ${effect} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${effect} 1 -1 rest)
    set(ARG_CLASS ${first}${rest})
  endif()
  if(NOT ARG_HEADER)
    set(ARG_HEADER ${effect}/${effect}.hpp)
  endif()
  if(NOT ARG_NAME)
    set(ARG_NAME ${ARG_CLASS})
  endif()
  if(NOT ARG_FORMATS)
    set(ARG_FORMATS AU LV2)
  endif()
  foreach(format IN LISTS ARG_FORMATS)
    if(NOT format MATCHES "^(AU|LV2)$")
      message(FATAL_ERROR "qelt_add_plugin: no format ${format} (AU, LV2)")
    endif()
  endforeach()

  string(TOUPPER ${effect} EFFECT)
  if("AU" IN_LIST ARG_FORMATS)
    _qelt_add_au(${effect} ${ARG_NAME} ${ARG_CLASS} ${ARG_HEADER})
    set(${EFFECT}_AU_MODULE_DIR ${${EFFECT}_AU_MODULE_DIR} PARENT_SCOPE)
  endif()
  # A build without the LV2 headers (a cross build's sysroot has none) has no bundle.
  if("LV2" IN_LIST ARG_FORMATS AND TARGET qelt_lv2)
    _qelt_add_lv2(${effect} ${ARG_NAME} ${ARG_CLASS} ${ARG_HEADER} "${ARG_FACE}")
    set(${EFFECT}_LV2_PATH ${${EFFECT}_LV2_PATH} PARENT_SCOPE)
    set(${EFFECT}_LV2_BUNDLE ${${EFFECT}_LV2_BUNDLE} PARENT_SCOPE)
  endif()
endfunction()

# libplist reads the .aupreset files as a host does: scripts/deps installs it for native Linux
# builds, where it is required; on Apple systems and in cross builds the preset test is left
# out without it.
function(_qelt_find_plist)
  if(TARGET PkgConfig::QELT_PLIST OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(QELT_PLIST IMPORTED_TARGET GLOBAL libplist-2.0)
  endif()
  if(NOT QELT_PLIST_FOUND AND NOT APPLE)
    message(FATAL_ERROR "libplist-2.0 not found: install libplist-dev (scripts/deps host)")
  endif()
endfunction()

# A test binary of the suite every effect gets, its cases named "<effect>.<suite>.<case>" so
# that two effects' cases stay apart.
function(_qelt_plugin_gtest effect name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN} qelt_warnings GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${effect}."
    PROPERTIES LABELS "unit")
endfunction()

# The tests every AU module gets.
function(_qelt_au_tests effect name class header presets_dir)
  set(module $<TARGET_FILE:${effect}-au>)
  # qelt-host's strict host checks; the search path emptied so that nothing but this module is
  # judged.
  if(QELT_BUILD_HOST)
    add_test(NAME ${effect}.au_validate
      COMMAND ${CMAKE_COMMAND} -E env QELT_COMPONENT_PATH= $<TARGET_FILE:qelt-host> validate
              ${module})
    set_tests_properties(${effect}.au_validate PROPERTIES LABELS "unit")
  endif()

  # Each generated .aupreset loaded through the module's class info.
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  _qelt_find_plist()
  if(NOT TARGET PkgConfig::QELT_PLIST)
    return()
  endif()
  set(test ${effect}_au_presets_test)
  _qelt_plugin_gtest(${effect} ${test} ${QELT_PLUGIN_TESTING}/au/presets_test.cpp
    ${effect} qelt_testing PkgConfig::QELT_PLIST)
  add_dependencies(${test} ${effect}-au)
  target_compile_definitions(${test} PRIVATE
    QELT_PLUGIN_HEADER="${header}"
    QELT_PLUGIN_CLASS=${class}
    QELT_AU_MODULE="${module}"
    QELT_AU_PRESETS="${presets_dir}")
endfunction()

# The tests every LV2 bundle gets: lv2_validate against the LV2 vocabularies that lv2-dev
# installs, and the bundle through lilv, the loader hosts use. Not in a cross build, which has
# neither the tools nor an arm64 lilv.
function(_qelt_lv2_tests effect name class header bundle)
  # Required on Linux, where scripts/deps lv2 installs them; elsewhere used when present.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(required REQUIRED)
  endif()
  find_program(QELT_LV2_VALIDATE lv2_validate ${required})
  find_program(QELT_SORD_VALIDATE sord_validate ${required})
  if(QELT_LV2_VALIDATE AND QELT_SORD_VALIDATE)
    add_test(NAME ${effect}.lv2_validate
      COMMAND ${CMAKE_COMMAND} -DVALIDATE=${QELT_LV2_VALIDATE} -DBUNDLE=${bundle}
              -P ${QELT_PLUGIN_TESTING}/lv2/validate.cmake)
    set_tests_properties(${effect}.lv2_validate PROPERTIES LABELS "lv2")
  endif()

  if(NOT TARGET qelt_testing_lilv)
    return()
  endif()
  set(test ${effect}_lv2_bundle_test)
  _qelt_plugin_gtest(${effect} ${test} ${QELT_PLUGIN_TESTING}/lv2/bundle_test.cpp
    ${effect} qelt_lv2 qelt_testing_lilv)
  add_dependencies(${test} ${effect}-lv2)
  target_compile_definitions(${test} PRIVATE
    QELT_PLUGIN_HEADER="${header}"
    QELT_PLUGIN_CLASS=${class}
    QELT_LV2_BUNDLE="${bundle}")
endfunction()
