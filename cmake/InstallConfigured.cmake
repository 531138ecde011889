# Installed files whose text names installed paths (the pkg-config file, the
# bus activation file, the systemd unit) are written when they are installed:
# `cmake --install --prefix P` moves the files under P, and what they say has
# to follow them there, or a caller or the bus would reach whatever is
# installed under the prefix the tree was configured for.
#
# m7081_install_configured(<template> <name> <destination>)
# In the template, @INSTALL_PREFIX@ stands for the prefix given at install
# time; every other @VAR@ is filled in now, from the configuring scope. The
# destination is relative to that prefix unless it is absolute. DESTDIR
# stages the file without changing what it says, as it does for every file.
function(m7081_install_configured template name destination)
  set(INSTALL_PREFIX @INSTALL_PREFIX@)
  set(pending ${CMAKE_CURRENT_BINARY_DIR}/install-time/${name}.in)
  set(written ${CMAKE_CURRENT_BINARY_DIR}/install-time/${name})
  configure_file(${template} ${pending} @ONLY)
  if(NOT IS_ABSOLUTE "${destination}")
    set(destination "\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  install(CODE "
    set(INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${pending}\" \"${written}\" @ONLY)
    file(INSTALL DESTINATION \"${destination}\" TYPE FILE FILES \"${written}\")")
endfunction()
