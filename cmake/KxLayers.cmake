# The layer check: no target of ours links a target of a higher layer or of a
# peer layer, nor puts a folder of one on an include path by hand
# (target_include_directories or include_directories, for itself or for its
# users), and our static, object and interface libraries never link in a
# cycle (object libraries link each other for their headers, so a cycle
# among them is a cycle of includes).
#
# KX_LAYERS, set by the caller, lists the layers lowest first, one line each.
# A line names one or more folders (relative to the project's top folder,
# "." for the top folder's own targets); each folder is a layer, and the
# folders of one line are peers. A target belongs to the layer of the
# longest folder that holds the CMakeLists.txt which made it. It may link
# targets of its own layer and of every lower line; a link to a peer, to a
# higher line or from a folder no line names fails the configure.
#
# A layer's folder may hold layers of its own: KX_LAYERS_<folder> (the
# folder as a C name: plugins/wpd gives KX_LAYERS_plugins_wpd) lists them in
# the same way, naming folders from the top folder. Seen from outside, the
# folder stays one layer of its line; between two of its own targets the
# inner lines decide. So the plug-ins, peers of the engine, stand on the
# folder they share and never link one another. A target of such a folder
# that none of its inner layers holds fails the configure.
#
# kx_check_layers() walks every target made so far, so it runs at the end of
# the top-level CMakeLists.txt. Imported targets (Qt, SQLite, GoogleTest...)
# are not ours and are not checked, but a link through one to a target of
# ours is a link to that target.

# Every target made in `dir` and its sub-folders, into `out`.
function(_kx_layer_targets dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _kx_layer_targets(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The layers of `target`, outermost first, into `layers_out` (each a
# folder) and `lines_out` (its line in its list); `list_out` names the list
# that holds none of the target's folder when one does not (else empty).
function(_kx_layer_of target layers_out lines_out list_out)
  get_target_property(dir ${target} SOURCE_DIR)
  _kx_layer_of_folder(${dir} layers lines missing)
  set(${layers_out} "${layers}" PARENT_SCOPE)
  set(${lines_out} "${lines}" PARENT_SCOPE)
  set(${list_out} "${missing}" PARENT_SCOPE)
endfunction()

# The same for the folder `dir` (absolute): the layers a target made there
# would belong to.
function(_kx_layer_of_folder dir layers_out lines_out list_out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  if(rel STREQUAL "")
    set(rel ".")
  endif()
  set(layers "")
  set(lines "")
  set(missing "")
  set(layer_list KX_LAYERS)
  while(layer_list)
    set(best "")
    set(best_line -1)
    set(line 0)
    foreach(entry IN LISTS ${layer_list})
      string(REPLACE " " ";" folders "${entry}")
      foreach(folder ${folders})
        string(FIND "${rel}/" "${folder}/" at)
        string(LENGTH "${folder}" length)
        string(LENGTH "${best}" best_length)
        if(at EQUAL 0 AND length GREATER best_length)
          set(best ${folder})
          set(best_line ${line})
        endif()
      endforeach()
      math(EXPR line "${line} + 1")
    endforeach()
    if(best STREQUAL "")
      set(missing ${layer_list})
      break()
    endif()
    list(APPEND layers ${best})
    list(APPEND lines ${best_line})
    string(MAKE_C_IDENTIFIER "${best}" inner)
    if(DEFINED KX_LAYERS_${inner})
      set(layer_list KX_LAYERS_${inner})
    else()
      set(layer_list "")
    endif()
  endwhile()
  set(${layers_out} "${layers}" PARENT_SCOPE)
  set(${lines_out} "${lines}" PARENT_SCOPE)
  set(${list_out} "${missing}" PARENT_SCOPE)
endfunction()

# The targets of ours that `target` links, directly or for its users. A name
# inside a generator expression ($<LINK_ONLY:...>, a condition) counts too: a
# link written that way is a link all the same. So do a link through an
# imported target (one of our own may stand for a target of ours) and
# compiled files taken in whole ($<TARGET_OBJECTS:...> among the sources).
function(_kx_layer_links target ours out)
  set(items "")
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(found ${target} ${property})
    if(found)
      list(APPEND items ${found})
    endif()
  endforeach()
  foreach(property SOURCES INTERFACE_SOURCES)
    get_target_property(found ${target} ${property})
    if(found)
      string(REGEX MATCHALL "\\$<TARGET_OBJECTS:[^>]+>" objects "${found}")
      list(APPEND items ${objects})
    endif()
  endforeach()
  set(links "")
  foreach(item IN LISTS items)
    string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" names "${item}")
    foreach(name ${names})
      if(NOT TARGET ${name})
        continue()
      endif()
      get_target_property(aliased ${name} ALIASED_TARGET)
      if(aliased)
        set(name ${aliased})
      endif()
      if(name IN_LIST ours)
        if(NOT name STREQUAL target)
          list(APPEND links ${name})
        endif()
      else()
        get_target_property(imported ${name} IMPORTED)
        if(imported)
          _kx_layer_imported_links(${name} "${ours}" through)
          list(APPEND links ${through})
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES links)
  set(${out} ${links} PARENT_SCOPE)
endfunction()

# The targets of ours that the imported target `name` links, found once per
# configure (Qt's targets link each other many times over).
function(_kx_layer_imported_links name ours out)
  get_property(known GLOBAL PROPERTY _kx_layer_imported_${name} SET)
  if(NOT known)
    # Set before the walk, so that imported targets linking each other end.
    set_property(GLOBAL PROPERTY _kx_layer_imported_${name} "")
    _kx_layer_links(${name} "${ours}" links)
    set_property(GLOBAL PROPERTY _kx_layer_imported_${name} "${links}")
  endif()
  get_property(links GLOBAL PROPERTY _kx_layer_imported_${name})
  set(${out} ${links} PARENT_SCOPE)
endfunction()

# Why a target of the layers `layers`/`lines` may not `verb` (link, use)
# what lies in `to_layers`/`to_lines`, into `out`; empty when it may (its
# own layer or a lower one). The first list in which the two stand in
# different layers decides.
function(_kx_layer_reach layers lines to_layers to_lines verb out)
  list(LENGTH layers depth)
  list(LENGTH to_layers to_depth)
  if(to_depth LESS depth)
    set(depth ${to_depth})
  endif()
  set(why "")
  math(EXPR last "${depth} - 1")
  foreach(level RANGE ${last})
    list(GET layers ${level} at)
    list(GET to_layers ${level} to_at)
    if(at STREQUAL to_at)
      continue()
    endif()
    list(GET lines ${level} line)
    list(GET to_lines ${level} to_line)
    if(to_line EQUAL line)
      set(why "a peer layer: peers never ${verb} each other")
    elseif(to_line GREATER line)
      set(why "a higher layer: a target may ${verb} its own layer and the layers below it only")
    endif()
    break()
  endforeach()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# The folders of the source tree that `target` puts on an include path by
# hand, for itself or for its users (a folder inside a generator expression
# counts too); the build tree and folders outside the project are not
# layers and are left out.
function(_kx_layer_include_folders target out)
  set(found "")
  foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(folders ${target} ${property})
    if(NOT folders)
      continue()
    endif()
    string(REGEX MATCHALL "(^|[;:>,])/[^;:>,$]*" paths "${folders}")
    foreach(path ${paths})
      string(REGEX REPLACE "^[;:>,]" "" path "${path}")
      cmake_path(NORMAL_PATH path)
      string(REGEX REPLACE "/$" "" path "${path}")
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_build)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_source)
      if(in_source AND NOT in_build)
        list(APPEND found ${path})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(kx_check_layers)
  _kx_layer_targets(${PROJECT_SOURCE_DIR} all)
  set(ours "")
  foreach(target ${all})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY)$")
      list(APPEND ours ${target})
    endif()
  endforeach()

  foreach(target ${ours})
    _kx_layer_of(${target} layers_${target} lines_${target} missing_${target})
  endforeach()

  set(failed FALSE)
  set(libraries "")
  foreach(target ${ours})
    if(missing_${target})
      get_target_property(dir ${target} SOURCE_DIR)
      message(SEND_ERROR "Layer check: ${target} is made in ${dir}, which no layer of ${missing_${target}} holds; "
                         "add its folder to the layer it belongs to.")
      set(failed TRUE)
      continue()
    endif()
    list(GET layers_${target} -1 layer)
    _kx_layer_links(${target} "${ours}" links)
    set(links_${target} ${links})
    foreach(link ${links})
      if(missing_${link})
        continue()
      endif()
      _kx_layer_reach("${layers_${target}}" "${lines_${target}}" "${layers_${link}}" "${lines_${link}}" link why)
      if(why)
        list(GET layers_${link} -1 link_layer)
        message(SEND_ERROR "Layer check: ${target} (${layer}) links ${link} (${link_layer}), ${why}.")
        set(failed TRUE)
      endif()
    endforeach()
    # A folder added to the include path by hand (target_include_directories,
    # include_directories) is a reach into that folder's layer all the same:
    # its headers, and the code they call, are then at hand without a link.
    _kx_layer_include_folders(${target} folders)
    foreach(folder ${folders})
      _kx_layer_of_folder(${folder} folder_layers folder_lines folder_missing)
      if(folder_missing OR NOT folder_layers)
        continue()
      endif()
      _kx_layer_reach("${layers_${target}}" "${lines_${target}}" "${folder_layers}" "${folder_lines}" use why)
      if(why)
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${folder})
        list(GET folder_layers -1 folder_layer)
        message(SEND_ERROR "Layer check: ${target} (${layer}) adds the include folder ${shown} (${folder_layer}), ${why}.")
        set(failed TRUE)
      endif()
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY)$")
      list(APPEND libraries ${target})
    endif()
  endforeach()

  # A cycle among the libraries: take away every library whose links all lie
  # outside the rest until none can go; what is left holds a cycle.
  set(left ${libraries})
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    foreach(library ${left})
      set(blocked FALSE)
      foreach(link ${links_${library}})
        if(link IN_LIST left)
          set(blocked TRUE)
          break()
        endif()
      endforeach()
      if(NOT blocked)
        list(REMOVE_ITEM left ${library})
        set(changed TRUE)
      endif()
    endforeach()
  endwhile()
  if(left)
    # Every library left links another one left: follow those links from the
    # first until one comes round again.
    list(GET left 0 at)
    set(path "")
    while(NOT at IN_LIST path)
      list(APPEND path ${at})
      foreach(link ${links_${at}})
        if(link IN_LIST left)
          set(at ${link})
          break()
        endif()
      endforeach()
    endwhile()
    list(FIND path ${at} start)
    list(SUBLIST path ${start} -1 cycle)
    list(APPEND cycle ${at})
    list(JOIN cycle " -> " shown)
    message(SEND_ERROR "Layer check: these libraries link in a cycle: ${shown}.")
    set(failed TRUE)
  endif()

  if(failed)
    message(FATAL_ERROR "Layer check failed (the layers are listed in KX_LAYERS and KX_LAYERS_<folder>).")
  endif()
endfunction()
