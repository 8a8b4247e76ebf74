# The cost of compiling the system's own code. CI builds it cold on two cores
# with the sanitizers on, where most of a source's time goes to parsing the
# same Qt and standard headers again; two levers cut it:
#
# - unity builds (KX_UNITY): the sources of a target are compiled a batch at
#   a time, so that each batch parses the shared headers and emits the shared
#   inline code once. A source that cannot share a batch (a file-local name
#   that another file of its target defines too) is kept out with
#   SKIP_UNITY_BUILD_INCLUSION at its target.
# - a precompiled header (KX_PCH) for the Qt application, whose sources each
#   parse some nine hundred Qt headers.
#
# Both are only speed: a build with either off compiles the same code.
include_guard(GLOBAL)

# Off by default: in one batch a file-local helper of one source and a helper
# of the same name that another source or its headers declare become
# overloads of each other, and a call may quietly pick the other one. The
# test programs, whose files keep their helpers' names apart, build in
# batches (tests/CMakeLists.txt).
option(KX_UNITY "Compile the sources of each library and program in batches (unity build)" OFF)
option(KX_PCH "Precompile the Qt and standard headers of the application" ON)
# Sources per batch: a larger batch parses the shared headers fewer times,
# but leaves fewer batches for two cores to share and recompiles more after
# an edit of one source.
set(KX_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch of a unity build")

# kx_unity_begin() / kx_unity_end(): targets created between them build in
# batches when KX_UNITY is on.
# GCC warns of a class that holds a type of an unnamed namespace when the
# class is defined in an included file, since a header's class is seen by
# other sources; in a batch every source is an included file, and the class
# of a source is still seen by that source alone.
macro(kx_unity_begin)
  if(KX_UNITY)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KX_UNITY_BATCH_SIZE})
    get_directory_property(_kx_unity_saved_options COMPILE_OPTIONS)
    add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endmacro()
macro(kx_unity_end)
  if(KX_UNITY)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_kx_unity_saved_options}")
  endif()
  unset(CMAKE_UNITY_BUILD)
  unset(CMAKE_UNITY_BUILD_BATCH_SIZE)
endmacro()

# kx_unity_skip(target source...): the sources (relative to the calling
# folder) are compiled alone, outside the target's batches. A source goes
# here when it defines a file-local name (static, or in an unnamed
# namespace) that another source of its target defines as well: in one batch
# two equal definitions stop the build, but two functions of one name with
# different parameters would quietly become overloads of each other.
function(kx_unity_skip target)
  set(paths "")
  foreach(source ${ARGN})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    list(APPEND paths ${path})
  endforeach()
  set_source_files_properties(${paths} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# kx_precompile_headers(target header...): the target's C++ sources include
# the headers precompiled. -fpch-preprocess lets ccache cache what is
# compiled with it (with the sloppiness scripts/test-env.sh sets).
function(kx_precompile_headers target)
  if(NOT KX_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
endfunction()

# kx_reuse_precompiled_headers(target owner): the target's C++ sources
# include the headers `owner` precompiled (kx_precompile_headers) instead of
# compiling them again. The owner's compile definitions must be among the
# target's, with the same values, and its options the same: a precompiled
# header carries the definitions it was made with, and GCC refuses it where
# one is missing (-Winvalid-pch, an error here), clang where one differs,
# while clang quietly keeps a missing one defined. Definitions the target
# has beyond the owner's are fine.
function(kx_reuse_precompiled_headers target owner)
  if(NOT KX_PCH)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
endfunction()
