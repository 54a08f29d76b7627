# Helpers shared by the module, test and benchmark folders.

# qor_module(name DEPS ...): an internal static library made of every source under the module's
# folder. Unit tests link it directly; libQOR.so is linked from the modules.
function(qor_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;DIRS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC
    "${PROJECT_SOURCE_DIR}/include"
    "${CMAKE_CURRENT_SOURCE_DIR}")
  foreach(dir IN LISTS ARG_DIRS)
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  endforeach()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()
