# Removes what `cmake --install` puts in place, for `make uninstall`:
#   DESTDIR=D cmake -DBUILD_DIR=B -DPREFIX=P -P cmake/uninstall.cmake
# The list of files is the one an install of the same build would write: the
# build is installed into a scratch directory first, and every file found there
# is removed under DESTDIR and PREFIX. Directories are left in place.
if(NOT BUILD_DIR OR NOT PREFIX)
  message(FATAL_ERROR "usage: cmake -DBUILD_DIR=BUILD -DPREFIX=PREFIX -P uninstall.cmake")
endif()

set(stage ${BUILD_DIR}/uninstall-stage)
file(REMOVE_RECURSE ${stage})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${stage})
  message(FATAL_ERROR "cannot list the installed files of ${BUILD_DIR}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
file(REMOVE_RECURSE ${stage} ${BUILD_DIR}/install_manifest.txt)
foreach(path ${installed})
  set(target "$ENV{DESTDIR}/${path}")
  if(EXISTS "${target}" OR IS_SYMLINK "${target}")
    message(STATUS "Removing: ${target}")
    file(REMOVE "${target}")
  endif()
endforeach()
