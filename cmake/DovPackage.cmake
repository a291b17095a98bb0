# The Debian package, made by `cpack` in a Release build tree (tools/package.sh):
# dov_<version>-1_amd64.deb installing under /usr. tools/package/arrange.cmake gives it the
# package's own layout once CPack has installed into its staging tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dov)
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Quorvane <support@quorvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "kick-drum instrument (VST3, LV2 and standalone)")
# The summary is the synopsis; CPack indents these lines and writes the empty one as " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "DOV plays one kick at a time from a library of kicks and shapes it with six
controls: TRANSIENT, PUNCH, LENGTH, TONE, TUNE and OUTPUT. It comes with 64
kicks in eight characters, keeps the user's own kicks in folders with
favourites, knows the musical key of every kick and can tune each one to the
track's key. The processed kick can be dragged out as a wav file.

This package holds the VST3 plug-in, the LV2 plug-in and the standalone app
(ALSA and JACK), with the user manual, and dov-kicks, which measures kicks,
finds the ones that sound alike and finds copies from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON) # the menu entry names /usr/bin/dov, not the staging tree
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvane.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/tools/package/arrange.cmake")
set(CPACK_DOV_PACKAGE_FILES "${CMAKE_SOURCE_DIR}/tools/package")
include(CPack)
