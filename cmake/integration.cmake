# What an integrator gets of the module: the version carried by the binary,
# import libraries for both Windows linker families, and `cmake --install`
# with a CMake package and a pkg-config file. Nothing here builds test code.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# --- build identity ----------------------------------------------------------
# Worked out at every build (cmake/build_id.cmake): a commit made after the
# configure still shows in the next build.
set(KESTRA_BUILD_ID "" CACHE STRING
    "Build identity; empty: the release, or the commit (cmake/build_id.cmake)")
set(KESTRA_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
math(EXPR KESTRA_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
set(KESTRA_BUILD_ID_COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DVERSION=${PROJECT_VERSION} -DKESTRA_BUILD_ID=${KESTRA_BUILD_ID}
    -DOUT_DIR=${KESTRA_GENERATED_DIR}
    -DRC_TEMPLATE=${PROJECT_SOURCE_DIR}/module/version.rc.in
    -DDESCRIPTION=${PROJECT_DESCRIPTION}
    -DBITS=${KESTRA_BITS}
    -P ${PROJECT_SOURCE_DIR}/cmake/build_id.cmake)
# Once now, so that the generated files exist for the first build.
execute_process(COMMAND ${KESTRA_BUILD_ID_COMMAND})
add_custom_target(kestra_build_id COMMAND ${KESTRA_BUILD_ID_COMMAND}
  BYPRODUCTS ${KESTRA_GENERATED_DIR}/kestra_build_id.h
             ${KESTRA_GENERATED_DIR}/MavonKestraSwitch.rc
             ${KESTRA_GENERATED_DIR}/kestra-pos.rc
  COMMENT "Build identity" VERBATIM)
# The module's code reads the identity in one file (util/build_identity.cpp),
# so that a new commit recompiles that file alone.
target_include_directories(kestra_core PRIVATE ${KESTRA_GENERATED_DIR})
add_dependencies(kestra_core kestra_build_id)
if(TARGET kestra-pos)
  target_include_directories(kestra-pos PRIVATE ${KESTRA_GENERATED_DIR})
  add_dependencies(kestra-pos kestra_build_id)
endif()

if(WIN32)
  # Version resources of the DLL and the harness: file and product version
  # (the build identity), company, description.
  enable_language(RC)
  target_sources(MavonKestraSwitch PRIVATE ${KESTRA_GENERATED_DIR}/MavonKestraSwitch.rc)
  add_dependencies(MavonKestraSwitch kestra_build_id)
  if(TARGET kestra-pos)
    target_sources(kestra-pos PRIVATE ${KESTRA_GENERATED_DIR}/kestra-pos.rc)
  endif()

  # On 32-bit Windows a compiler that reads the header asks for
  # _imp__DoPurchase@84; the DLL exports DoPurchase. Both import libraries
  # come from the decorated .def there: the GNU one replaces the linker's own
  # (which only knows plain names), the MSVC-format one sits beside it. x64
  # has one calling convention and no decorations: the plain .def serves.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KESTRA_MINGW_PREFIX x86_64-w64-mingw32)
    set(KESTRA_DLLTOOL_MACHINE i386:x86-64)
    set(KESTRA_IMPLIB_DEF ${PROJECT_SOURCE_DIR}/module/MavonKestraSwitch.def)
  else()
    set(KESTRA_MINGW_PREFIX i686-w64-mingw32)
    set(KESTRA_DLLTOOL_MACHINE i386)
    set(KESTRA_IMPLIB_DEF ${PROJECT_SOURCE_DIR}/module/MavonKestraSwitch.stdcall.def)
  endif()
  find_program(KESTRA_DLLTOOL NAMES ${CMAKE_DLLTOOL} ${KESTRA_MINGW_PREFIX}-dlltool
               REQUIRED)
  set(KESTRA_SHIPPED_DEFS ${PROJECT_SOURCE_DIR}/module/MavonKestraSwitch.def
      ${KESTRA_IMPLIB_DEF})
  get_filename_component(KESTRA_IMPLIB_DEF_NAME ${KESTRA_IMPLIB_DEF} NAME)
  find_program(KESTRA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(KESTRA_MSVC_IMPLIB ${PROJECT_BINARY_DIR}/MavonKestraSwitch.lib)
  add_custom_command(TARGET MavonKestraSwitch POST_BUILD
    COMMAND ${KESTRA_DLLTOOL} -k -d ${KESTRA_IMPLIB_DEF}
            -D $<TARGET_FILE_NAME:MavonKestraSwitch>
            -l $<TARGET_LINKER_FILE:MavonKestraSwitch>
    COMMAND ${KESTRA_LLVM_DLLTOOL} -m ${KESTRA_DLLTOOL_MACHINE} -k -d ${KESTRA_IMPLIB_DEF}
            -D $<TARGET_FILE_NAME:MavonKestraSwitch> -l ${KESTRA_MSVC_IMPLIB}
    COMMENT "Import libraries from ${KESTRA_IMPLIB_DEF_NAME}"
    VERBATIM)
  set_property(TARGET MavonKestraSwitch APPEND PROPERTY LINK_DEPENDS
               ${KESTRA_IMPLIB_DEF})
else()
  # libMavonKestraSwitch.so.1 -> .so.1.2.0: a new major number for a changed
  # calling contract.
  set_target_properties(MavonKestraSwitch PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# --- install ---------------------------------------------------------------
set(KESTRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/MavonKestraSwitch)
target_include_directories(MavonKestraSwitch INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS MavonKestraSwitch EXPORT MavonKestraSwitchTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/MavonKestraSwitch.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # The decorated .def only where there are decorations (32-bit).
  list(REMOVE_DUPLICATES KESTRA_SHIPPED_DEFS)
  install(FILES ${KESTRA_MSVC_IMPLIB} ${KESTRA_SHIPPED_DEFS}
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(EXPORT MavonKestraSwitchTargets NAMESPACE MavonKestraSwitch::
        DESTINATION ${KESTRA_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MavonKestraSwitchConfig.cmake.in
  ${PROJECT_BINARY_DIR}/MavonKestraSwitchConfig.cmake
  INSTALL_DESTINATION ${KESTRA_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/MavonKestraSwitchConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/MavonKestraSwitchConfig.cmake
              ${PROJECT_BINARY_DIR}/MavonKestraSwitchConfigVersion.cmake
        DESTINATION ${KESTRA_CMAKE_DIR})
# The .pc file finds its prefix from where it lies, so an unpacked bundle
# works wherever it is put.
file(RELATIVE_PATH KESTRA_PC_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
configure_file(${PROJECT_SOURCE_DIR}/cmake/MavonKestraSwitch.pc.in
               ${PROJECT_BINARY_DIR}/MavonKestraSwitch.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/MavonKestraSwitch.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/docs/INTEGRATION.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
