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

# Each file belongs to one component, which is one Debian package: runtime (the binding library
# and the module), dev (headers, CMake package, pkg-config file, layout.json, the library's
# link name), command (zoral) and python (the Python package).
install(TARGETS zoral_cmd EXPORT zoralCommandTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT command)
install(TARGETS zoral_host EXPORT zoralTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS zoral EXPORT zoralTargets LIBRARY DESTINATION ${ZORAL_MODULE_DIR}
        COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/include/zoral/zoral.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zoral COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/layout.json DESTINATION ${CMAKE_INSTALL_DATADIR}/zoral
        COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/src/host/binding.h ${CMAKE_SOURCE_DIR}/src/host/buffers.h
              ${CMAKE_SOURCE_DIR}/src/host/host.h ${CMAKE_SOURCE_DIR}/src/host/limits.h
              ${CMAKE_SOURCE_DIR}/src/host/observer.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zoral/host COMPONENT dev)

set(zoral_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zoral)
install(EXPORT zoralTargets NAMESPACE zoral:: DESTINATION ${zoral_cmake_dir} COMPONENT dev)
# zoral::command comes with the command's package: the CMake package finds it when it is there.
install(EXPORT zoralCommandTargets NAMESPACE zoral:: DESTINATION ${zoral_cmake_dir}
        COMPONENT command)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zoralConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/zoralConfig.cmake
                              INSTALL_DESTINATION ${zoral_cmake_dir}
                              PATH_VARS ZORAL_MODULE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zoralConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zoralConfig.cmake ${CMAKE_BINARY_DIR}/zoralConfigVersion.cmake
        DESTINATION ${zoral_cmake_dir} COMPONENT dev)

file(RELATIVE_PATH zoral_pc_to_prefix /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zoral.pc.in ${CMAKE_BINARY_DIR}/zoral.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zoral.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# The Python package, with the paths of the libraries relative to its prefix, staged in the
# build tree (build/python/zoral, where the tests import it) and installed from there.
set(zoral_python_dir lib/python3/dist-packages/zoral)
configure_file(${CMAKE_SOURCE_DIR}/python/zoral/_paths.py.in ${CMAKE_BINARY_DIR}/python/zoral/_paths.py @ONLY)
file(GLOB zoral_python_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/zoral/*.py)
set(zoral_python_staged)
foreach(src ${zoral_python_sources})
  get_filename_component(name ${src} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/python/zoral/${name}
                     COMMAND ${CMAKE_COMMAND} -E copy ${src} ${CMAKE_BINARY_DIR}/python/zoral/${name}
                     DEPENDS ${src} VERBATIM)
  list(APPEND zoral_python_staged ${CMAKE_BINARY_DIR}/python/zoral/${name})
endforeach()
add_custom_target(zoral_python ALL DEPENDS ${zoral_python_staged})
install(FILES ${zoral_python_staged} ${CMAKE_BINARY_DIR}/python/zoral/_paths.py
        DESTINATION ${zoral_python_dir} COMPONENT python)

# The Debian packages: `cpack -G DEB` in a Release build directory configured with
# -DCMAKE_INSTALL_PREFIX=/usr (so that the libraries go to the multiarch folder,
# /usr/lib/<triplet>). One package per component, as Debian splits a library:
#   libzoral-host2   the binding library and the policy module (with its shlibs file)
#   libzoral-dev     headers, CMake package, pkg-config file, layout.json
#   zoral            the command
#   python3-zoral    the Python package
# Each package's Depends on system libraries is computed by dpkg-shlibdeps from the files it
# holds (only the command needs libsqlite3); on the others of these, from the components each
# needs. The command loads libpq itself when a PostgreSQL payroll is opened, which
# dpkg-shlibdeps cannot see: its package depends on libpq5 as of the build machine's version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zoral)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zoral")
set(CPACK_PACKAGE_CONTACT "zoral developers <zoral@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Loan-installment policy module for payroll hosts, with its reference host")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev command python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzoral-host${ZORAL_INTERFACE_VERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "zoral loan-installment policy: binding library and policy module\n The binding library libzoral_host (C interface, one call and callbacks) and the\n policy module libzoral.so that it loads.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzoral-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "zoral loan-installment policy: development files\n zoral.h, the C++ contract, the CMake package, the pkg-config file and layout.json\n (the C structs' layout as data).")
set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME zoral)
set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_COMMAND_DEPENDS runtime)
set(CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS "libpq5 (>= ${ZORAL_LIBPQ_MINIMUM})")
set(CPACK_COMPONENT_COMMAND_DESCRIPTION
    "zoral loan-installment policy: the reference host command\n Liquidates, posts, audits, undoes, explains and reports payroll periods on SQLite\n and PostgreSQL.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zoral)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "zoral loan-installment policy: Python package\n zoral.charge and zoral.charge_many over the one-call interface, and zoral.Host\n over the callback interface.")
include(CPack)
