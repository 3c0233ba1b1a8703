# The build identity: "1.2.0" for a build of the release's tag (v1.2.0),
# "1.2.0-dev+g<commit>" for any other commit, "1.2.0-dev" outside git;
# KESTRA_BUILD_ID overrides it (a source archive built by a packager).
#
# Run at every build (cmake -P) so that a new commit shows without a new
# configure; the files are rewritten only when their text changes.
#   -DSOURCE_DIR= -DVERSION=1.2.0 [-DKESTRA_BUILD_ID=]  and either
#   -DOUT_DIR= -DRC_TEMPLATE= -DDESCRIPTION= -DBITS=32|64
#                                              writes kestra_build_id.h and
#                                              the two version resources
#   -DPRINT=1                                  prints the identity
if(KESTRA_BUILD_ID)
  set(id ${KESTRA_BUILD_ID})
else()
  set(id ${VERSION}-dev)
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE no_commit ERROR_QUIET)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --tags --exact-match
                            --match v${VERSION} HEAD
                    RESULT_VARIABLE not_tagged OUTPUT_QUIET ERROR_QUIET)
    if(NOT not_tagged)
      set(id ${VERSION})
    elseif(NOT no_commit AND commit)
      set(id ${VERSION}-dev+g${commit})
    endif()
  endif()
endif()

if(PRINT)
  message("${id}")
  return()
endif()

set(KESTRA_BUILD_ID ${id})
string(REPLACE "." "," KESTRA_RC_NUMBERS "${VERSION}")
# Anything but the release itself is marked as a pre-release build, so that
# Explorer and installers tell a test DLL from the release of the same number.
if(id STREQUAL VERSION)
  set(KESTRA_RC_FLAGS 0)
else()
  set(KESTRA_RC_FLAGS VS_FF_PRERELEASE)
endif()
set(PROJECT_DESCRIPTION "${DESCRIPTION}")
file(MAKE_DIRECTORY ${OUT_DIR})
file(WRITE ${OUT_DIR}/kestra_build_id.h.new
     "#define KESTRA_BUILD_ID \"${KESTRA_BUILD_ID}\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different
                ${OUT_DIR}/kestra_build_id.h.new ${OUT_DIR}/kestra_build_id.h)
# The module's resource and the harness's, from one template.
foreach(file MavonKestraSwitch kestra-pos)
  set(KESTRA_RC_NAME ${file})
  if(file STREQUAL "kestra-pos")
    set(KESTRA_RC_FILETYPE VFT_APP)
    set(KESTRA_RC_FILE kestra-pos.exe)
    set(KESTRA_RC_DESCRIPTION "Test POS harness of MavonKestraSwitch (${BITS}-bit)")
  else()
    set(KESTRA_RC_FILETYPE VFT_DLL)
    set(KESTRA_RC_FILE MavonKestraSwitch.dll)
    set(KESTRA_RC_DESCRIPTION "${DESCRIPTION} (${BITS}-bit)")
  endif()
  configure_file(${RC_TEMPLATE} ${OUT_DIR}/${file}.rc @ONLY)
endforeach()
