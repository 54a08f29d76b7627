# qor_add_plugin(target SOURCES src... [UIDS file] [EXTENSION dll|mediaaccess])
#
# Builds a plug-in (extension "dll", the default) or a media-access module ("mediaaccess") as a
# loadable module named <target>.<extension>: no "lib" prefix, hidden visibility (only what the
# sources mark as exported is seen), no GNU unique symbols (so the library can be unloaded), and a
# run path of $ORIGIN only, so libraries beside it are found wherever the folder is copied. The
# UID text, when given, is attached as the section ".qorres.TXT.QORPLUGINUIDS", which the library
# reads as a resource without running any of the module's code.
#
# The module links QOR::PluginSDK (the public headers). The function is the same in this tree and
# in an installed package (find_package(QOR) includes it); objcopy (binutils) is needed only when
# UIDS are given.
find_program(QOR_OBJCOPY NAMES objcopy)

function(qor_add_plugin target)
  cmake_parse_arguments(ARG "" "UIDS;EXTENSION" "SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "qor_add_plugin(${target}): SOURCES are required")
  endif()
  if(NOT ARG_EXTENSION)
    set(ARG_EXTENSION dll)
  endif()
  if(NOT ARG_EXTENSION MATCHES "^(dll|mediaaccess)$")
    message(FATAL_ERROR "qor_add_plugin(${target}): EXTENSION must be dll or mediaaccess")
  endif()

  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE QOR::PluginSDK)
  # GCC may mark some symbols STB_GNU_UNIQUE, which keeps a library loaded after dlclose; clang
  # never emits them and has no such switch.
  target_compile_options(${target} PRIVATE
    $<$<OR:$<COMPILE_LANG_AND_ID:C,GNU>,$<COMPILE_LANG_AND_ID:CXX,GNU>>:-fno-gnu-unique>)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".${ARG_EXTENSION}"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")

  if(ARG_UIDS)
    if(NOT QOR_OBJCOPY)
      message(FATAL_ERROR "qor_add_plugin(${target}): objcopy (binutils) is required for UIDS")
    endif()
    get_filename_component(uids "${ARG_UIDS}" ABSOLUTE)
    # A changed UID file relinks the module, which attaches the new text again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${uids}")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${QOR_OBJCOPY}" --add-section ".qorres.TXT.QORPLUGINUIDS=${uids}"
              --set-section-flags ".qorres.TXT.QORPLUGINUIDS=contents,readonly"
              "$<TARGET_FILE:${target}>"
      VERBATIM)
  endif()
endfunction()
