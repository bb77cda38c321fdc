# Install rules and the Debian package: `cmake --install` puts tw, its shell
# completion scripts and its man page where shells and man find them without
# set-up; `cpack -G DEB` (make deb) wraps the same tree in a .deb.
include(GNUInstallDirs)

option(TW_DEBIAN_LAYOUT
       "Install as a Debian package wants it: man page gzipped, copyright and changelog in share/doc/tw"
       OFF)

set(TW_PACKAGE_MAINTAINER "Tarnwick CLI team <cli@tarnwick.example>" CACHE STRING
    "Maintainer named in the Debian package and its changelog")

install(TARGETS tw RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
  # The completion scripts are the texts `tw completion <shell>` prints, taken
  # from the built program so the two never differ. A cross-built tw cannot
  # run here: then no scripts are installed (`tw completion install` remains).
  if(CMAKE_CROSSCOMPILING)
    message(STATUS "tw: cross-compiling, shell completion scripts are not generated")
  else()
    set(TW_COMPLETION_DIR ${CMAKE_BINARY_DIR}/completions)
    # shell, file name, install directory under the data directory
    set(TW_COMPLETIONS
        "bash|tw|bash-completion/completions"
        "zsh|_tw|zsh/vendor-completions"
        "fish|tw.fish|fish/vendor_completions.d")
    set(TW_COMPLETION_FILES)
    foreach(entry ${TW_COMPLETIONS})
      string(REPLACE "|" ";" fields "${entry}")
      list(GET fields 0 shell)
      list(GET fields 1 name)
      list(GET fields 2 dest)
      set(out ${TW_COMPLETION_DIR}/${shell}/${name})
      add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DTW=$<TARGET_FILE:tw> -DSHELL_NAME=${shell} -DOUT=${out}
                -DSCRATCH=${TW_COMPLETION_DIR}/scratch
                -P ${CMAKE_SOURCE_DIR}/packaging/gen-completion.cmake
        DEPENDS tw ${CMAKE_SOURCE_DIR}/packaging/gen-completion.cmake
        COMMENT "Writing the ${shell} completion script"
        VERBATIM)
      list(APPEND TW_COMPLETION_FILES ${out})
      install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATADIR}/${dest})
    endforeach()
    add_custom_target(tw-completions ALL DEPENDS ${TW_COMPLETION_FILES})
  endif()

  # The man page carries the project's version.
  configure_file(${CMAKE_SOURCE_DIR}/doc/tw.1.in ${CMAKE_BINARY_DIR}/doc/tw.1 @ONLY)
  set(TW_MAN_SOURCE ${CMAKE_BINARY_DIR}/doc/tw.1)
  set(TW_MAN_INSTALLED ${CMAKE_INSTALL_MANDIR}/man1/tw.1)
  if(TW_DEBIAN_LAYOUT)
    # Debian ships man pages and changelogs compressed, without a time stamp
    # in the gzip header (-n) so that the package is reproducible.
    find_program(TW_GZIP gzip REQUIRED)
    string(TIMESTAMP TW_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    # The year of the build (SOURCE_DATE_EPOCH when set) dates the notice.
    string(TIMESTAMP TW_COPYRIGHT_YEAR "%Y" UTC)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/deb/changelog.src @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/deb/copyright @ONLY)
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/deb/tw.1.gz ${CMAKE_BINARY_DIR}/deb/changelog.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${TW_MAN_SOURCE} ${CMAKE_BINARY_DIR}/deb/tw.1
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/deb/changelog.src ${CMAKE_BINARY_DIR}/deb/changelog
      COMMAND ${TW_GZIP} -9nf ${CMAKE_BINARY_DIR}/deb/tw.1 ${CMAKE_BINARY_DIR}/deb/changelog
      DEPENDS ${TW_MAN_SOURCE} ${CMAKE_BINARY_DIR}/deb/changelog.src
      VERBATIM)
    add_custom_target(tw-debian-docs ALL
                      DEPENDS ${CMAKE_BINARY_DIR}/deb/tw.1.gz ${CMAKE_BINARY_DIR}/deb/changelog.gz)
    set(TW_MAN_INSTALLED ${CMAKE_INSTALL_MANDIR}/man1/tw.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/deb/tw.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_BINARY_DIR}/deb/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # The package manager owns the program: `tw self-update` reads this and
    # says to update through apt instead of replacing /usr/bin/tw.
    file(WRITE ${CMAKE_BINARY_DIR}/deb/installed-by "deb\n")
    install(FILES ${CMAKE_BINARY_DIR}/deb/installed-by DESTINATION ${CMAKE_INSTALL_DATADIR}/tw)
  else()
    install(FILES ${TW_MAN_SOURCE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

# An install into a temporary prefix, checked file by file.
if(TW_BUILD_TESTS AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME install_tree
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check-install ${CMAKE_COMMAND}
                   ${CMAKE_BINARY_DIR} ${TW_MAN_INSTALLED})
  set_tests_properties(install_tree PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  # The release's .deb and .rpm (packaging/linux/make-packages), read back
  # and installed into roots of their own.
  add_test(NAME linux_packages
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check-linux-packages $<TARGET_FILE:tw> ${TW_MAN_SOURCE}
                   ${CMAKE_SOURCE_DIR}/packaging/copyright.in)
  set_tests_properties(linux_packages PROPERTIES TIMEOUT 120)
endif()

# The Debian package (make deb): the install tree under /usr.
if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME tw)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "${TW_PACKAGE_MAINTAINER}")
  set(CPACK_PACKAGE_VENDOR "Tarnwick")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Tarnwick deployment platform")
  set(CPACK_PACKAGE_DESCRIPTION
      "tw signs in to Tarnwick, deploys a project (a local directory, a Git URL,
an archive, a container image or a web-app template), follows the build
until the pod runs, and manages what runs: deployments and attached
databases, domains, pod lifecycle, logs, files in a pod, backups and a
tunnel to a local port.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TW_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tarnwick.example/")
  # Library dependencies are read from the binary by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The system trust store is what TLS is verified against.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  include(CPack)
endif()
