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
#
# The file is written straight to its staged place, never first into the
# build tree: root may install a tree it cannot write, and two installs from
# one tree under two prefixes would otherwise take each other's copy.
function(m7081_install_configured template name destination)
  set(INSTALL_PREFIX @INSTALL_PREFIX@)
  set(pending ${CMAKE_CURRENT_BINARY_DIR}/install-time/${name}.in)
  configure_file(${template} ${pending} @ONLY)
  if(NOT IS_ABSOLUTE "${destination}")
    set(destination "\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  # What file(INSTALL) prints, as the install's message setting asks.
  set(message_unchanged "message(STATUS \"Up-to-date: \${m7081_staged}\")")
  set(message_written "message(STATUS \"Installing: \${m7081_staged}\")")
  if(CMAKE_INSTALL_MESSAGE STREQUAL "LAZY")
    set(message_unchanged "")
  elseif(CMAKE_INSTALL_MESSAGE STREQUAL "NEVER")
    set(message_unchanged "")
    set(message_written "")
  endif()
  install(CODE "
    set(INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(m7081_installed \"${destination}/${name}\")
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
      set(m7081_staged \"\${m7081_installed}\")
    elseif(IS_ABSOLUTE \"\${m7081_installed}\")
      set(m7081_staged \"\$ENV{DESTDIR}\${m7081_installed}\")
    else()
      message(FATAL_ERROR \"${name}: relative destination \${m7081_installed} with DESTDIR\")
    endif()
    set(m7081_before \"\")
    if(EXISTS \"\${m7081_staged}\")
      file(SHA256 \"\${m7081_staged}\" m7081_before)
    endif()
    configure_file(\"${pending}\" \"\${m7081_staged}\" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(SHA256 \"\${m7081_staged}\" m7081_after)
    if(m7081_before STREQUAL m7081_after)
      ${message_unchanged}
    else()
      ${message_written}
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${m7081_installed}\")")
endfunction()
