# Install rules: the program and its other names unvizi and vizicat, the manual
# page with unvizi.1 and vizicat.1 as links to it, and the bash completion with
# links for the other names. All paths are relative to the prefix, so that
# `cmake --install BUILD --prefix P` and DESTDIR place them.
#
# Component "program" is the executable alone: the Debian package installs it
# that way and adds the rest through debhelper's own files (debian/vizi.*).

set(VIZI_COMPLETIONDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

install(TARGETS vizi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES doc/vizi.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT extras)
install(FILES completion/vizi.bash DESTINATION ${VIZI_COMPLETIONDIR} RENAME vizi
  COMPONENT extras)

# The links are made once in the build tree and installed as links.
set(link_dir ${CMAKE_CURRENT_BINARY_DIR}/install-links)
foreach(place bin man1 completions)
  file(MAKE_DIRECTORY ${link_dir}/${place})
endforeach()
foreach(name unvizi vizicat)
  file(CREATE_LINK vizi ${link_dir}/bin/${name} SYMBOLIC)
  file(CREATE_LINK vizi.1 ${link_dir}/man1/${name}.1 SYMBOLIC)
  file(CREATE_LINK vizi ${link_dir}/completions/${name} SYMBOLIC)
  install(FILES ${link_dir}/bin/${name} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT extras)
  install(FILES ${link_dir}/man1/${name}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT extras)
  install(FILES ${link_dir}/completions/${name} DESTINATION ${VIZI_COMPLETIONDIR}
    COMPONENT extras)
endforeach()
