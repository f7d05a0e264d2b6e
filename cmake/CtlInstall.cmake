# Installation and the Debian package. The programs go to bin, their data (reference file,
# sample library in both forms, sample configurations) to share/ctlconf, which the programs
# find as ../share/ctlconf from their own folder when the data is not beside them.
include(GNUInstallDirs)

set(CTL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/ctlconf)

# The lookup is relative to the program, so the two folders must keep their usual places.
file(RELATIVE_PATH _data_from_bin ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${CTL_INSTALL_DATADIR})
if(NOT _data_from_bin STREQUAL "../share/ctlconf")
  message(WARNING "the programs look for their data in ../share/ctlconf, but it is installed "
                  "to ${_data_from_bin} from them: they will not find it")
endif()

set(_programs ctlconf-cli ctlsim ctllib Uninstall)
if(TARGET ctlconf)
  list(PREPEND _programs ctlconf)
endif()
install(TARGETS ${_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CTL_BIN_DIR}/R31sprav.ini ${CTL_BIN_DIR}/RE-D9.zip
        DESTINATION ${CTL_INSTALL_DATADIR})
install(DIRECTORY ${CTL_BIN_DIR}/RE-D9 ${CTL_BIN_DIR}/samples
        DESTINATION ${CTL_INSTALL_DATADIR})

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(FILES data/library/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME library-text-form.md)

# Debian's copyright file and the changelog, compressed as Debian wants it (gzip -9, no
# name or time stamp inside, so the package builds the same each time).
if(NOT WIN32)
  file(STRINGS data/debian/changelog _changelog_top LIMIT_COUNT 1)
  if(NOT _changelog_top MATCHES "^ctlconf \\(${PROJECT_VERSION}\\) ")
    message(WARNING "data/debian/changelog does not start with version ${PROJECT_VERSION}: "
                    "add an entry for it")
  endif()
  find_program(CTL_GZIP gzip REQUIRED)
  set(_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(OUTPUT ${_changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/debian
    COMMAND ${CTL_GZIP} -9nc ${PROJECT_SOURCE_DIR}/data/debian/changelog > ${_changelog_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/changelog VERBATIM)
  add_custom_target(ctl_changelog ALL DEPENDS ${_changelog_gz})
  install(FILES ${_changelog_gz} data/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The menu entry and icon belong to the window program only.
if(TARGET ctlconf)
  install(FILES data/desktop/ctlconf.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/desktop/ctlconf.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 48 256)
    install(FILES data/desktop/ctlconf-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ctlconf.png)
  endforeach()
endif()

# The Debian package; a Windows build is delivered as its programs.
if(WIN32)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ctlconf)
set(CPACK_PACKAGE_VENDOR "ctlconf developers")
# The project has no mail address yet: a name under .invalid, which reaches no one by mistake.
set(CPACK_PACKAGE_CONTACT "ctlconf developers <ctlconf@ctlconf.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configurator for R-31/R-41 communication controllers")
set(CPACK_PACKAGE_DESCRIPTION
    "Tools for commissioning R-31/R-41 communication controllers: the\n"
    "configurator, its command-line front ctlconf-cli, the virtual controller\n"
    "ctlsim and the device-library tool ctllib, with the sample device library\n"
    "RE-D9 and the reference file.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The package depends on what the programs link (libzip, libsodium, the C++ runtime, Qt
# when the windows are built), as dpkg-shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A Qt window also needs a platform plugin, which no library links.
if(CTL_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
