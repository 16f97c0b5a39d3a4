# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it:
#   bin/zoral                                the command
#   <libdir>/libzoral_host.so*               the binding library hosts link
#   <libdir>/zoral/libzoral.so               the policy module hosts load
#   include/zoral/zoral.h                    the C interface
#   include/zoral/host/*.h                   the C++ contract
#   <libdir>/cmake/zoral/                    find_package(zoral)
#   <libdir>/pkgconfig/zoral.pc              pkg-config zoral
#   share/zoral/layout.json                  the C interface's constants and struct layouts
#   lib/python3/dist-packages/zoral/         the Python host (python3 -m zoral)
# Every path a file holds is relative to where it lands, so the tree works from any prefix
# (the one given to `cmake --install --prefix` included).
include(CMakePackageConfigHelpers)

set(ZORAL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/zoral)
file(RELATIVE_PATH zoral_bin_to_lib /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH zoral_bin_to_module /p/${CMAKE_INSTALL_BINDIR} /p/${ZORAL_MODULE_DIR}/libzoral.so)
file(RELATIVE_PATH zoral_module_to_lib /p/${ZORAL_MODULE_DIR} /p/${CMAKE_INSTALL_LIBDIR})

set_target_properties(zoral_cmd PROPERTIES INSTALL_RPATH "$ORIGIN/${zoral_bin_to_lib}"
                                           EXPORT_NAME command)
set_target_properties(zoral PROPERTIES INSTALL_RPATH "$ORIGIN/${zoral_module_to_lib}"
                                       EXPORT_NAME module)
# The command's default module: next to itself in a build tree, in the module folder once
# installed.
target_compile_definitions(zoral_case PRIVATE ZORAL_INSTALLED_MODULE="${zoral_bin_to_module}")

install(TARGETS zoral_cmd EXPORT zoralTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zoral_host EXPORT zoralTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS zoral EXPORT zoralTargets LIBRARY DESTINATION ${ZORAL_MODULE_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/zoral/zoral.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zoral)
install(FILES ${CMAKE_BINARY_DIR}/layout.json DESTINATION ${CMAKE_INSTALL_DATADIR}/zoral)
install(FILES ${CMAKE_SOURCE_DIR}/src/host/binding.h ${CMAKE_SOURCE_DIR}/src/host/buffers.h
              ${CMAKE_SOURCE_DIR}/src/host/host.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zoral/host)

set(zoral_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zoral)
install(EXPORT zoralTargets NAMESPACE zoral:: DESTINATION ${zoral_cmake_dir})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zoralConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/zoralConfig.cmake
                              INSTALL_DESTINATION ${zoral_cmake_dir}
                              PATH_VARS ZORAL_MODULE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zoralConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zoralConfig.cmake ${CMAKE_BINARY_DIR}/zoralConfigVersion.cmake
        DESTINATION ${zoral_cmake_dir})

file(RELATIVE_PATH zoral_pc_to_prefix /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zoral.pc.in ${CMAKE_BINARY_DIR}/zoral.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zoral.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python host, with the paths of the libraries relative to its prefix.
set(zoral_python_dir lib/python3/dist-packages/zoral)
configure_file(${CMAKE_SOURCE_DIR}/python/zoral/_paths.py.in ${CMAKE_BINARY_DIR}/python/_paths.py @ONLY)
file(GLOB zoral_python_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/zoral/*.py)
install(FILES ${zoral_python_sources} ${CMAKE_BINARY_DIR}/python/_paths.py
        DESTINATION ${zoral_python_dir})

# The Debian package: `cpack -G DEB` in a Release build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zoral)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zoral")
set(CPACK_PACKAGE_CONTACT "zoral developers <zoral@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Loan-installment policy module for payroll hosts, with its reference host")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libstdc++6 (>= 12), libsqlite3-0, libpq5")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")
include(CPack)
