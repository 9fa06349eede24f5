# What `cmake --install` puts where, and the Debian package `cpack -G DEB` makes of it: the two
# programs in bin/, the manual page ztx-tui(1), the example configuration and the README in
# share/doc/ztx-tui/. The package's dependencies are read from the installed programs' libraries
# (dpkg-shlibdeps), plus tzdata, which the time-zone library reads at run time.
include(GNUInstallDirs)

install(TARGETS ztx-tui ztx-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian keeps manual pages compressed.
find_program(GZIP_PROGRAM gzip)
set(ZTX_MAN_SOURCE ${PROJECT_SOURCE_DIR}/doc/ztx-tui.1)
if(GZIP_PROGRAM)
  set(ZTX_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/ztx-tui.1.gz)
  add_custom_command(
    OUTPUT ${ZTX_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${ZTX_MAN_SOURCE} > ${ZTX_MAN_PAGE}
    DEPENDS ${ZTX_MAN_SOURCE}
    COMMENT "Compressing the manual page")
  add_custom_target(ztx_man_page ALL DEPENDS ${ZTX_MAN_PAGE})
else()
  set(ZTX_MAN_PAGE ${ZTX_MAN_SOURCE})
endif()
if(GZIP_PROGRAM)
  # A tree that built the programs alone (the demo's) has no compressed page yet: the install
  # makes it rather than fail.
  install(CODE "
    if(NOT EXISTS \"${ZTX_MAN_PAGE}\")
      file(MAKE_DIRECTORY \"${PROJECT_BINARY_DIR}/doc\")
      execute_process(COMMAND \"${GZIP_PROGRAM}\" -9 -n -c \"${ZTX_MAN_SOURCE}\"
                      OUTPUT_FILE \"${ZTX_MAN_PAGE}\" RESULT_VARIABLE gzip_status)
      if(gzip_status)
        message(FATAL_ERROR \"Compressing the manual page failed: \${gzip_status}\")
      endif()
    endif()")
endif()
install(FILES ${ZTX_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/config.example.toml ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ztx-tui)

set(CPACK_PACKAGE_NAME ztx-tui)
set(CPACK_PACKAGE_VENDOR "Zentrox")
set(CPACK_PACKAGE_CONTACT "Zentrox <ztx@zentrox.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard-driven terminal trading client (DXtrade, IBKR TWS)")
set(CPACK_PACKAGE_DESCRIPTION
    "ztx-tui shows accounts, metrics, the live quote, positions and orders of one broker (a \
DXtrade server or Interactive Brokers TWS / IB Gateway) and trades with single keys. ztx-sim is \
a simulated broker on loopback for trying it without an account.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ztx-tui)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tzdata")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "keyutils")
include(CPack)
