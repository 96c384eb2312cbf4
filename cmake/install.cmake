# How Corvalink is installed.
#
# The EasyTier engine is not part of this source tree: the builder names the
# folder that holds it with CORVALINK_ENGINE_DIR (at configure time, or in the
# environment when installing), and it is installed as the program's bin/.
set(CORVALINK_ENGINE_DIR "" CACHE PATH "Folder with the EasyTier engine (easytier-core and easytier-cli) to install")
set(ENGINE_NAMES easytier-core${CMAKE_EXECUTABLE_SUFFIX} easytier-cli${CMAKE_EXECUTABLE_SUFFIX})

if(NOT WIN32)
  # Linux: the program and its engine under <prefix>/lib/corvalink, a
  # command in <prefix>/bin, the systemd unit of the service, a desktop entry
  # that opens the control page and takes corvalink:// links, and an icon.
  set(CORVALINK_INSTALLED_PROGRAM ${CMAKE_INSTALL_FULL_LIBDIR}/corvalink/corvalink)
  configure_file(packaging/linux/corvalink.service.in ${CMAKE_BINARY_DIR}/packaging/corvalink.service @ONLY)
  configure_file(packaging/linux/corvalink.desktop.in ${CMAKE_BINARY_DIR}/packaging/corvalink.desktop @ONLY)
  install(TARGETS corvalink DESTINATION ${CMAKE_INSTALL_LIBDIR}/corvalink)
  # Installed without its symbols and debug data whatever the build type:
  # they are most of the file and no player runs a debugger on it.
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/corvalink/corvalink\"
                                COMMAND_ERROR_IS_FATAL ANY)")
  install(CODE "
    set(engine \"${CORVALINK_ENGINE_DIR}\")
    if(NOT engine)
      set(engine \"\$ENV{CORVALINK_ENGINE_DIR}\")
    endif()
    if(engine)
      include(\"${CMAKE_SOURCE_DIR}/cmake/check-engine-version.cmake\")
      corvalink_check_engine_version(\"\${engine}/easytier-core\" \"\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/corvalink/bin\" TYPE PROGRAM
           FILES \"\${engine}/easytier-core\" \"\${engine}/easytier-cli\")
    else()
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/corvalink/bin\")
      message(WARNING \"No EasyTier engine installed: put easytier-core and easytier-cli into \"
                      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/corvalink/bin, or install with \"
                      \"CORVALINK_ENGINE_DIR naming the folder that holds them.\")
    endif()
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${CMAKE_INSTALL_LIBDIR}/corvalink/corvalink\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/corvalink\" SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/corvalink\")
  ")
  install(FILES ${CMAKE_BINARY_DIR}/packaging/corvalink.service DESTINATION lib/systemd/system)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/corvalink.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/linux/corvalink.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  return()
endif()

# Windows: Corvalink-Setup.exe from NSIS, with the engine of
# CORVALINK_ENGINE_DIR. Without that folder there is no installer to build.
find_program(MAKENSIS makensis)
set(NSIS_SCRIPT ${CMAKE_SOURCE_DIR}/packaging/windows/corvalink.nsi)

# The engine is a Windows program: its version is asked under Wine, in a
# prefix of the build's own.
if(CORVALINK_WINE)
  set(ENGINE_CHECK_RUNNER /bin/sh ${CMAKE_SOURCE_DIR}/cmake/run-under-wine.sh ${CMAKE_COMMAND} -E env
      WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-engine-check WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      ${CORVALINK_WINE})
endif()

# add_nsis_installer(<target> <output> <engine folder>)
function(add_nsis_installer target output engine)
  if(ENGINE_CHECK_RUNNER)
    string(REPLACE ";" "|" runner "${ENGINE_CHECK_RUNNER}")  # one argument through the command list
    set(check COMMAND ${CMAKE_COMMAND} -DENGINE_CORE=${engine}/easytier-core.exe -DRUNNER=${runner}
                      -P ${CMAKE_SOURCE_DIR}/cmake/check-engine-version.cmake)
  else()
    set(check COMMAND ${CMAKE_COMMAND} -E echo
                      "Wine is missing: the version of the engine in ${engine} cannot be checked here.")
  endif()
  add_custom_command(OUTPUT ${output}
    ${check}
    COMMAND ${MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DPROGRAM=$<TARGET_FILE:corvalink> -DENGINE_DIR=${engine}
            -DOUTFILE=${output} ${NSIS_SCRIPT}
    DEPENDS corvalink ${NSIS_SCRIPT}
    COMMENT "Building ${output}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

if(NOT MAKENSIS)
  message(STATUS "makensis not found: Corvalink-Setup.exe is not built")
elseif(NOT CORVALINK_ENGINE_DIR)
  message(STATUS "No engine folder given: Corvalink-Setup.exe is not built. Configure with "
                 "-DCORVALINK_ENGINE_DIR=<folder with easytier-core.exe and easytier-cli.exe> to build it.")
else()
  foreach(name IN LISTS ENGINE_NAMES)
    if(NOT EXISTS ${CORVALINK_ENGINE_DIR}/${name})
      message(FATAL_ERROR "CORVALINK_ENGINE_DIR (${CORVALINK_ENGINE_DIR}) holds no ${name}")
    endif()
  endforeach()
  add_nsis_installer(setup ${CMAKE_BINARY_DIR}/Corvalink-Setup.exe ${CORVALINK_ENGINE_DIR})
endif()
