# Building an engine plug-in: a shared module whose only dynamic symbols are
# the four exports of framework/values/KxPluginExports.h. Plug-ins and test
# plug-ins include this file by path:
#
#   include(${PROJECT_SOURCE_DIR}/cmake/KxPlugin.cmake)
#   kx_add_plugin(KxFileSystem SOURCES ... LIBS ...)
#
# The module is named <name>.so (no "lib" prefix) and lands in the plug-in
# folder of the build tree (bin/plugins), where the engine run from bin/
# finds it, unless OUTPUT_DIRECTORY says otherwise. The module's own code is
# hidden: compiled with hidden visibility and cut from the dynamic table by a
# version script, so two plug-ins never bind to each other's code. What it
# links (the framework, the plug-ins' shared floor) are the kx_* shared
# libraries in bin/, found through its run path ($ORIGIN/..): one copy per
# process of every value they hold (cmake/KxValueCopies.cmake).
include_guard(GLOBAL)

function(kx_add_plugin name)
  # Found from the function's own folder: include_guard(GLOBAL) skips this
  # file's body in every later scope, so a variable set here would only be
  # seen by the folder that included it first.
  set(KX_PLUGIN_EXPORTS_MAP ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KxPluginExports.map)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${KX_PLUGIN_OUTPUT_DIRECTORY})
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kx_values ${ARG_LIBS})
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  target_link_options(${name} PRIVATE "LINKER:--version-script=${KX_PLUGIN_EXPORTS_MAP}")
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${KX_PLUGIN_EXPORTS_MAP}
    BUILD_RPATH "\$ORIGIN/.."
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  # The engine loads no library that others may write to; a umask of 002
  # must not leave a freshly built plug-in unloadable.
  add_custom_command(TARGET ${name} POST_BUILD COMMAND chmod go-w $<TARGET_FILE:${name}> VERBATIM)
endfunction()
