# The browser build a second time with WebAssembly's SIMD, where the SSE2 loops of the marker
# search build through emscripten's SSE2 headers. A module holding one SIMD instruction does not
# load in a browser without SIMD, so the page gets two modules, and the unit tests run on both.
# Every browser with SIMD has bulk memory too (it came earlier everywhere): memcpy of any size is
# then one memory.copy, not a call out to JavaScript for a large one.
# TARGET_simd: TARGET built again from its own sources, with its own options and the flags,
# linked against the _simd twin of each library that has one (those made before it), the code
# that it includes compiled with those flags too, so that kBuiltLoops holds the SSE2 loops.
# Properties set on a source file in another directory than the caller's do not reach the twin.
function(vespalun_simd_twin target)
  set(twin ${target}_simd)
  set(flags -msimd128 -msse2 -mbulk-memory)
  get_target_property(type ${target} TYPE)
  get_target_property(home ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(absolute)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${home})
    list(APPEND absolute ${source})
  endforeach()
  if(type STREQUAL "EXECUTABLE")
    add_executable(${twin} ${absolute})
  else()
    add_library(${twin} STATIC ${absolute})
  endif()
  foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
      COMPILE_OPTIONS LINK_OPTIONS RUNTIME_OUTPUT_DIRECTORY SUFFIX
      LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(value ${target} ${property})
    if(value STREQUAL "value-NOTFOUND")
      continue()
    endif()
    if(property MATCHES "LINK_LIBRARIES$")
      set(twinned)
      foreach(item IN LISTS value)
        string(REGEX REPLACE "^(\\$<LINK_ONLY:)?([^>]+)(>?)$" "\\2" library "${item}")
        if(TARGET ${library}_simd)
          string(REPLACE "${library}" "${library}_simd" item "${item}")
        endif()
        list(APPEND twinned "${item}")
      endforeach()
      set(value "${twinned}")
    endif()
    set_property(TARGET ${twin} PROPERTY ${property} "${value}")
  endforeach()
  target_compile_options(${twin} PRIVATE ${flags})
  if(NOT type STREQUAL "STATIC_LIBRARY")
    target_link_options(${twin} PRIVATE ${flags})
  endif()
endfunction()
