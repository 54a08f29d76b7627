# The package: what `cmake --install` puts under its prefix, and the targets hosts and plug-ins use
# in this tree under the same names as from an installed QOR (find_package(QOR)):
#   QOR::PluginSDK  the public headers (include/QOR/); qor_add_plugin links it
#   QOR::QOR        libQOR.so with the headers, for hosts
# Installed: the headers, libQOR.so, lib/cmake/QOR/ (QORConfig.cmake, its version file, the
# exported targets and QorPlugin.cmake) and lib/pkgconfig/qor.pc. The config looks only for what
# the public headers need (Threads); the library's own dependencies stay inside libQOR.so.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(QORPluginSDK INTERFACE)
add_library(QOR::PluginSDK ALIAS QORPluginSDK)
target_include_directories(QORPluginSDK INTERFACE
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
  "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
set_target_properties(QORPluginSDK PROPERTIES EXPORT_NAME PluginSDK)

if(NOT TARGET QORShared)
  return()
endif()
add_library(QOR::QOR ALIAS QORShared)
target_link_libraries(QORShared INTERFACE QORPluginSDK Threads::Threads)
set_target_properties(QORShared PROPERTIES EXPORT_NAME QOR)

set(qor_config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/QOR")
install(TARGETS QORShared QORPluginSDK EXPORT QORTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/QOR" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(EXPORT QORTargets NAMESPACE QOR:: DESTINATION "${qor_config_dir}")

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/QORConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/QORConfig.cmake" INSTALL_DESTINATION "${qor_config_dir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/QORConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/QORConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/QORConfigVersion.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/QorPlugin.cmake"
        DESTINATION "${qor_config_dir}")

# qor.pc finds the prefix from its own place, so the installed tree can be moved.
file(RELATIVE_PATH qor_pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" qor_pc_to_prefix "${qor_pc_to_prefix}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/qor.pc.in" "${PROJECT_BINARY_DIR}/package/qor.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/qor.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
