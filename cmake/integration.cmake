# What an integrator gets of the module: the version carried by the binary,
# import libraries for both Windows linker families, and `cmake --install`
# with a CMake package and a pkg-config file. Nothing here builds test code.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  # Version resource: file and product version, company, description.
  enable_language(RC)
  configure_file(${PROJECT_SOURCE_DIR}/module/version.rc.in
                 ${PROJECT_BINARY_DIR}/module/version.rc @ONLY)
  target_sources(MavonKestraSwitch PRIVATE ${PROJECT_BINARY_DIR}/module/version.rc)

  # A compiler that reads the header asks for _imp__DoPurchase@84; the DLL
  # exports DoPurchase. Both import libraries come from the decorated .def:
  # the GNU one replaces the linker's own (which only knows plain names),
  # the MSVC-format one sits beside it.
  find_program(KESTRA_DLLTOOL NAMES ${CMAKE_DLLTOOL} i686-w64-mingw32-dlltool
               REQUIRED)
  find_program(KESTRA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(KESTRA_STDCALL_DEF ${PROJECT_SOURCE_DIR}/module/MavonKestraSwitch.stdcall.def)
  set(KESTRA_MSVC_IMPLIB ${PROJECT_BINARY_DIR}/MavonKestraSwitch.lib)
  add_custom_command(TARGET MavonKestraSwitch POST_BUILD
    COMMAND ${KESTRA_DLLTOOL} -k -d ${KESTRA_STDCALL_DEF}
            -D $<TARGET_FILE_NAME:MavonKestraSwitch>
            -l $<TARGET_LINKER_FILE:MavonKestraSwitch>
    COMMAND ${KESTRA_LLVM_DLLTOOL} -m i386 -k -d ${KESTRA_STDCALL_DEF}
            -D $<TARGET_FILE_NAME:MavonKestraSwitch> -l ${KESTRA_MSVC_IMPLIB}
    COMMENT "Import libraries from MavonKestraSwitch.stdcall.def"
    VERBATIM)
  set_property(TARGET MavonKestraSwitch APPEND PROPERTY LINK_DEPENDS
               ${KESTRA_STDCALL_DEF})
else()
  # libMavonKestraSwitch.so.1 -> .so.1.0.0: a new major number for a changed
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
  install(FILES ${KESTRA_MSVC_IMPLIB}
                ${PROJECT_SOURCE_DIR}/module/MavonKestraSwitch.def
                ${KESTRA_STDCALL_DEF}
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
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/docs/INTEGRATION.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
