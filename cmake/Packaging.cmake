# Installation and the Debian package.
#
#   cmake --install <build> [--prefix <dir>]
#       bin/vedorez, the manual page share/man/man1/vedorez.1.gz and the
#       completion scripts of bash, zsh and fish under share/
#   cd <build> && cpack
#       vedorez_<version>_<arch>.deb, installing the same under /usr
#
# The manual page and the scripts are written at build time from the command
# tree by tools/gendocs (target vedorez-docs, part of the default build).
include(GNUInstallDirs)

# Installing needs only the binary and the documents, not every test:
# `make install` and cpack do not build the whole tree first (build it before).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(VEDOREZ_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions"
  CACHE STRING "Where the zsh completion function _vedorez is installed")
set(VEDOREZ_PACKAGE_CONTACT "vedorez maintainers <maintainers@vedorez.invalid>"
  CACHE STRING "Maintainer of the Debian package: name <address>")

install(TARGETS vedorez RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VEDOREZ_DOCS_DIR}/vedorez.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VEDOREZ_DOCS_DIR}/completion.bash
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME vedorez)
install(FILES ${VEDOREZ_DOCS_DIR}/completion.zsh
  DESTINATION ${VEDOREZ_ZSH_COMPLETION_DIR} RENAME _vedorez)
install(FILES ${VEDOREZ_DOCS_DIR}/completion.fish
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d RENAME vedorez.fish)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vedorez)
set(CPACK_PACKAGE_VENDOR "vedorez")
set(CPACK_PACKAGE_CONTACT "${VEDOREZ_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client tool to control jobs deployed on a Nimb cluster")
set(CPACK_PACKAGE_DESCRIPTION
  "vedorez logs in to a Nimb cluster with OAuth 2.0 client credentials, manages the
projects of the user and their flows, and starts, stops and watches flow runs.
It serves people at a terminal as well as scripts and CI pipelines.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the shared libraries the binary links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)

if(VEDOREZ_TESTS)
  # Builds the package into a scratch directory, checks its fields and files,
  # installs it into a scratch root with dpkg and runs the installed binary.
  add_test(NAME package_check
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/package-check ${PROJECT_BINARY_DIR})
  set_tests_properties(package_check PROPERTIES LABELS "e2e;package" TIMEOUT 900)
endif()
