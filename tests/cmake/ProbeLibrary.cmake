# probe_library(): in a layer-check probe, an interface library named after
# the folder that calls it, from the probe's top folder (objects/one:
# objects_one; app/flow: app_flow).
function(probe_library)
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name ${name})
  add_library(${name} INTERFACE)
endfunction()
