# Installation: `cmake --install <build> --prefix P` gives a layout that an application uses
# without the source tree:
#   P/lib        libklt.so, the queue manager's binding libraries HVSRV.so and HVCLI32.so
#                (found beside libklt.so through its RUNPATH $ORIGIN), libkltclass.so,
#                libkltJava.so
#   P/include    klt.h with klterrs.h and the codes' table klerrcodes.def, the policy-handler
#                header klphl.h, the kltclass headers
#   P/bin        kltldup, hvqmdef, and kltldap.so: the directory repository loads it from the
#                "bin" directory below the installed path
#   P/klt        klt.dtd (installed by the repository area), the default repository klt.xml and
#                host file klthost.xml, handlers/ for policy-handler libraries, ldap/ with the
#                schema a directory server needs for kltldup's entries; the local queue
#                manager keeps its store in P/klt/hvqm unless HVQM_DATA_PATH says otherwise
#   P/share/java klt.jar
#   P/lib/pkgconfig klt.pc, kltclass.pc; P/lib/cmake/klt the package of find_package(klt)
# libklt.so finds the installation from its own place (the directory above lib/), so the
# prefix can be moved as a whole.
set(KLT_INSTALL_LIB lib)
set(KLT_INSTALL_PKG ${KLT_INSTALL_LIB}/cmake/klt)

if(TARGET klt)
  set_target_properties(klt PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS klt LIBRARY DESTINATION ${KLT_INSTALL_LIB})
  # klerrcodes.def: every code's name, internal code and reason as KLT_CODE rows, for programs
  # that print the names (the samples' sample.h).
  install(FILES ${PROJECT_SOURCE_DIR}/include/klt.h ${PROJECT_SOURCE_DIR}/include/klphl.h
    ${PROJECT_BINARY_DIR}/include/klterrs.h ${PROJECT_SOURCE_DIR}/lib/orx/common/klerrcodes.def
    DESTINATION include)
endif()
foreach(t hvsrv hvcli32)
  if(TARGET ${t})
    install(TARGETS ${t} LIBRARY DESTINATION ${KLT_INSTALL_LIB})
  endif()
endforeach()
if(TARGET kltldap)
  install(TARGETS kltldap LIBRARY DESTINATION bin)
  install(FILES ${PROJECT_SOURCE_DIR}/lib/ldap/schema/ostrel-kel.schema DESTINATION klt/ldap)
endif()
foreach(t kltldup hvqmdef)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${KLT_INSTALL_LIB}")
    install(TARGETS ${t} RUNTIME DESTINATION bin)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/samples/klt.xml ${PROJECT_SOURCE_DIR}/samples/klthost.xml
  DESTINATION klt)
install(DIRECTORY DESTINATION klt/handlers)

# The C++ class library and the Java bridge, when they are built.
set(KLT_HAVE_KLTCLASS 0)
if(TARGET kltclass)
  set(KLT_HAVE_KLTCLASS 1)
  set_target_properties(kltclass PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS kltclass LIBRARY DESTINATION ${KLT_INSTALL_LIB})
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/include/kltclass)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kltclass DESTINATION include)
  endif()
  file(GLOB kltclass_headers ${PROJECT_SOURCE_DIR}/include/kltclass*.h
    ${PROJECT_SOURCE_DIR}/include/*.hpp)
  if(kltclass_headers)
    install(FILES ${kltclass_headers} DESTINATION include)
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/kltclass.pc.in
    ${PROJECT_BINARY_DIR}/pkgconfig/kltclass.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/kltclass.pc
    DESTINATION ${KLT_INSTALL_LIB}/pkgconfig)
endif()
if(TARGET kltJava)
  set_target_properties(kltJava PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS kltJava LIBRARY DESTINATION ${KLT_INSTALL_LIB})
endif()
if(TARGET kltjava_jar)
  get_target_property(klt_jar kltjava_jar JAR_FILE)
  install(FILES ${klt_jar} DESTINATION share/java RENAME klt.jar)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/klt.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/klt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/klt.pc DESTINATION ${KLT_INSTALL_LIB}/pkgconfig)

include(CMakePackageConfigHelpers)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kltConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/kltConfig.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/kltConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/kltConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/kltConfigVersion.cmake DESTINATION ${KLT_INSTALL_PKG})
