# The Linux bundle: install rules for the executable, its desktop entry, hicolor icons and AppStream metainfo,
# and the Debian package that CPack makes of them (`cmake --build build --target package`).
# Everything here belongs to the install component "application"; nothing else is installed or packaged.
include(GNUInstallDirs)

set(RAVOLEN_EXECUTABLE ravolen)
string(TOUPPER "${RAVOLEN_EXECUTABLE}" RAVOLEN_EXECUTABLE_UPPER)
string(TOLOWER "${RAVOLEN_PACKAGE_NAME}" RAVOLEN_DEBIAN_PACKAGE)
# A pre-release (0.2.0-rc.1) sorts before its release in Debian only as 0.2.0~rc.1.
string(REPLACE "-" "~" RAVOLEN_DEBIAN_VERSION "${RAVOLEN_VERSION}")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ravolen_debian_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# GTK names the window's X class after the program name, which the toolkit sets to the product name, with its
# first letter raised; the desktop entry's StartupWMClass must equal it to tie the window to the entry.
string(SUBSTRING "${RAVOLEN_PRODUCT_NAME}" 0 1 ravolen_class_first)
string(SUBSTRING "${RAVOLEN_PRODUCT_NAME}" 1 -1 ravolen_class_rest)
string(TOUPPER "${ravolen_class_first}" ravolen_class_first)
set(RAVOLEN_WM_CLASS "${ravolen_class_first}${ravolen_class_rest}")
# The identity has no mail address; a release sets a real one (Debian requires one in Maintainer).
set(RAVOLEN_PACKAGE_MAINTAINER "${RAVOLEN_AUTHORS} <packages@ravolen.invalid>"
    CACHE STRING "The Debian package's Maintainer field: name <address>")
execute_process(COMMAND date -u -R -d "${RAVOLEN_RELEASE_DATE}"
                OUTPUT_VARIABLE RAVOLEN_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(SUBSTRING "${RAVOLEN_RELEASE_DATE}" 0 4 RAVOLEN_RELEASE_YEAR)

set(bundle_sources ${CMAKE_SOURCE_DIR}/packaging/linux)
set(bundle_dir ${CMAKE_BINARY_DIR}/bundle)
configure_file(${bundle_sources}/app.desktop.in ${bundle_dir}/${RAVOLEN_APP_ID}.desktop @ONLY)
configure_file(${bundle_sources}/app.metainfo.xml.in ${bundle_dir}/${RAVOLEN_APP_ID}.metainfo.xml @ONLY)
configure_file(${bundle_sources}/copyright.in ${bundle_dir}/copyright @ONLY)
# Debian wants the changelog and the manual page compressed at the highest level, without a time stamp.
foreach(page changelog ${RAVOLEN_EXECUTABLE}.1)
  configure_file(${bundle_sources}/${page}.in ${bundle_dir}/${page} @ONLY)
  execute_process(COMMAND gzip -9nc ${bundle_dir}/${page} OUTPUT_FILE ${bundle_dir}/${page}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()

install(TARGETS ravolen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT application)
install(FILES ${bundle_dir}/${RAVOLEN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT application)
install(FILES ${bundle_dir}/${RAVOLEN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT application)
install(FILES ${bundle_dir}/${RAVOLEN_EXECUTABLE}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT application)
install(FILES ${bundle_dir}/copyright ${bundle_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${RAVOLEN_DEBIAN_PACKAGE} COMPONENT application)

# The bundle's PNG icons, each under the hicolor size its pixels give (the width and height in its IHDR chunk).
string(JSON ravolen_icon_count LENGTH "${RAVOLEN_APP_JSON}" bundle icon)
math(EXPR ravolen_icon_last "${ravolen_icon_count} - 1")
foreach(index RANGE ${ravolen_icon_last})
  string(JSON icon GET "${RAVOLEN_APP_JSON}" bundle icon ${index})
  if(NOT icon MATCHES "\\.png$")
    continue()
  endif()
  file(READ ${CMAKE_SOURCE_DIR}/${icon} ihdr OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING "${ihdr}" 0 8 width_hex)
  string(SUBSTRING "${ihdr}" 8 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  install(FILES ${CMAKE_SOURCE_DIR}/${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${width}x${height}/apps
          RENAME ${RAVOLEN_APP_ID}.png COMPONENT application)
endforeach()

# Sets OUT to TEXT with its words in lines of at most 79 characters, as Debian's long description wants them.
function(ravolen_wrap_words out text)
  string(REPLACE " " ";" words "${text}")
  set(lines "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER 79)
      string(APPEND lines "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${out} "${lines}${line}" PARENT_SCOPE)
endfunction()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${RAVOLEN_DEBIAN_PACKAGE})
set(CPACK_PACKAGE_VERSION ${RAVOLEN_VERSION})
set(CPACK_PACKAGE_VENDOR ${RAVOLEN_AUTHORS})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL application)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME ${RAVOLEN_DEBIAN_PACKAGE})
set(CPACK_DEBIAN_PACKAGE_VERSION ${RAVOLEN_DEBIAN_VERSION})
# Why a name of our own: the package test reads it from bundle/package-file.
set(CPACK_DEBIAN_FILE_NAME ${RAVOLEN_DEBIAN_PACKAGE}_${RAVOLEN_DEBIAN_VERSION}_${ravolen_debian_arch}.deb)
file(WRITE ${bundle_dir}/package-file "${CPACK_DEBIAN_FILE_NAME}\n")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RAVOLEN_PACKAGE_MAINTAINER})
# Why not the identity's description alone: Debian's one-line synopsis must not begin with the package's name.
ravolen_wrap_words(ravolen_long_description "${RAVOLEN_DESCRIPTION} ${RAVOLEN_ABOUT}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "desktop window that lists the ${RAVOLEN_PRODUCT_NAME} servers on the local network\n${ravolen_long_description}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
include(CPack)
