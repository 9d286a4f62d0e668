# Installation metadata: pkg-config files, the CMake package (find_package(ovik32)) and CPack.
include(CMakePackageConfigHelpers)

# The .pc files find the prefix from where they lie, so an installed tree can be moved.
file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
foreach(lib ovik32 bresk32 tambel32)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${lib}.pc.in ${CMAKE_BINARY_DIR}/${lib}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(EXPORT siotoolkitTargets NAMESPACE ovik32:: FILE ovik32Targets.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ovik32)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ovik32Config.cmake.in
  ${CMAKE_BINARY_DIR}/ovik32Config.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ovik32)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ovik32ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ovik32Config.cmake ${CMAKE_BINARY_DIR}/ovik32ConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ovik32)

set(CPACK_PACKAGE_NAME siotoolkit)
set(CPACK_PACKAGE_CONTACT "siotoolkit developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serial port library with XMODEM/YMODEM and ASCII transfer drivers")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
include(CPack)
