# Helpers shared by the module, test and benchmark folders.

# qor_module(name DIRS ... [PRIVATE_DIRS ...] DEPS ...): an internal static library made of every
# source under the module's folders. DIRS are include folders of the module and of everything that
# links it; PRIVATE_DIRS (the platform layer) only of the module itself. Every module is compiled
# with hidden visibility, so libQOR.so exports only what is marked. Unit tests link the modules
# directly; libQOR.so is linked from them.
function(qor_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;DIRS;PRIVATE_DIRS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS ARG_PRIVATE_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC
    "${PROJECT_SOURCE_DIR}/include"
    "${CMAKE_CURRENT_SOURCE_DIR}")
  foreach(dir IN LISTS ARG_DIRS)
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  endforeach()
  foreach(dir IN LISTS ARG_PRIVATE_DIRS)
    target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  endforeach()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()
