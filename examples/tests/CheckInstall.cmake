# cmake -DBUILD_DIR=<build> -DWORK=<folder> -DSOURCE=<examples> -DGENERATOR=<generator>
#       -DC_COMPILER=<cc> -DLIBDIR=<lib> [-DFLAGS=<sanitizer flags>] -P CheckInstall.cmake
# Installs the build into WORK/prefix, builds the examples from a project of their own against the
# installed package (find_package(QOR), QOR::QOR, qor_add_plugin) and runs them; checks that the
# package's files are there, that its config asks for nothing the public headers do not need, and
# that qor.pc names the installed headers and library.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nanswered ${result}:\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(file IN ITEMS include/QOR/QORConnector.h include/QOR/QORPlugin.h
                      "${LIBDIR}/libQOR.so"
                      "${LIBDIR}/cmake/QOR/QORConfig.cmake"
                      "${LIBDIR}/cmake/QOR/QORConfigVersion.cmake"
                      "${LIBDIR}/cmake/QOR/QorPlugin.cmake"
                      "${LIBDIR}/pkgconfig/qor.pc")
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB config_files "${prefix}/${LIBDIR}/cmake/QOR/*.cmake")
foreach(file IN LISTS config_files)
  file(READ "${file}" text)
  if(text MATCHES "Boost|JPEG|PNG|ZLIB|${BUILD_DIR}")
    message(FATAL_ERROR "${file} names a dependency of the library or the build tree")
  endif()
endforeach()

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
  run("${PKG_CONFIG}" --cflags --libs qor)
  if(NOT output MATCHES "-I[^ ]*/include" OR NOT output MATCHES "-lQOR")
    message(FATAL_ERROR "pkg-config --cflags --libs qor: ${output}")
  endif()
endif()

set(build "${WORK}/build")
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${build}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${FLAGS}")
run("${CMAKE_COMMAND}" --build "${build}" -j 2)

# The host built there loads the installed library and finds the plug-in built there.
run("${build}/bin/make-demo-media" tone "${WORK}/tone.wav" 2)
run("${build}/bin/qor-analyze" "${WORK}/tone.wav" com.example.levels.audio)
if(NOT output MATCHES "\n0\\.000 [^\n]*Channel0\\.PeakdBFS=-6\\.0[0-9]"
   OR NOT output MATCHES "\n1\\.000 [^\n]*Channel0\\.RMSdBFS=-9\\.0[0-9]")
  message(FATAL_ERROR "unexpected output:\n${output}")
endif()
message(STATUS "installed package built and ran the examples:\n${output}")
