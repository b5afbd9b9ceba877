# cmake --install: everything a user runs, into any prefix (and DESTDIR),
# laid out as cmake/InstallLayout.cmake says. The package is made from the
# same rules (cmake/Package.cmake).

# The effect library, private to the tool.
install(TARGETS duskara LIBRARY DESTINATION ${DUSKARA_INSTALL_EFFECTDIR})

if(TARGET duskara_frei0r)
  install(TARGETS duskara_frei0r LIBRARY DESTINATION ${DUSKARA_INSTALL_FREI0RDIR})
  # The filter's panels: Kdenlive reads its effects folder under every
  # prefix of XDG_DATA_DIRS; Shotcut its filters folder beside itself.
  install(FILES ${DUSKARA_KDENLIVE_EFFECT} DESTINATION share/kdenlive/effects)
  install(DIRECTORY ${DUSKARA_SHOTCUT_FILTER} DESTINATION share/shotcut/qml/filters)
endif()

if(TARGET duskara-cli)
  install(TARGETS duskara-cli RUNTIME DESTINATION ${DUSKARA_INSTALL_BINDIR})
  # The bridge to OpenImageIO, which the tool loads from the effect's folder.
  install(TARGETS duskara-oiio LIBRARY DESTINATION ${DUSKARA_INSTALL_EFFECTDIR})

  # Man pages and completion, made from the built tool's help.
  find_program(DUSKARA_HELP2MAN help2man)
  if(NOT DUSKARA_HELP2MAN)
    message(FATAL_ERROR "help2man not found: the man pages are made with it "
                        "(Debian: help2man; scripts/install-deps installs it)")
  endif()
  set(man_dir ${CMAKE_BINARY_DIR}/man)
  add_custom_command(
    OUTPUT ${man_dir}/duskara.1.gz
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:duskara-cli> -DVERSION=${PROJECT_VERSION}
            -DOUTPUT_DIR=${man_dir} -P ${PROJECT_SOURCE_DIR}/cmake/install/ManPages.cmake
    DEPENDS duskara-cli ${PROJECT_SOURCE_DIR}/cmake/install/ManPages.cmake
    COMMENT "Man pages from duskara --help")
  set(completion ${CMAKE_BINARY_DIR}/completion/duskara)
  add_custom_command(
    OUTPUT ${completion}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:duskara-cli>
            -DTEMPLATE=${PROJECT_SOURCE_DIR}/cmake/install/duskara.bash.in -DOUTPUT=${completion}
            -P ${PROJECT_SOURCE_DIR}/cmake/install/Completion.cmake
    DEPENDS duskara-cli ${PROJECT_SOURCE_DIR}/cmake/install/Completion.cmake
            ${PROJECT_SOURCE_DIR}/cmake/install/duskara.bash.in
    COMMENT "bash completion from duskara --help")
  add_custom_target(duskara-manuals ALL DEPENDS ${man_dir}/duskara.1.gz ${completion})
  install(DIRECTORY ${man_dir}/ DESTINATION ${DUSKARA_INSTALL_MANDIR}/man1
          FILES_MATCHING PATTERN "*.1.gz")
  install(FILES ${completion} DESTINATION ${DUSKARA_INSTALL_COMPLETIONDIR})
endif()

# The documents, with the copyright and the changelog a package carries.
set(doc_dir ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${doc_dir})
# The changelog's newest entry carries the project's version.
configure_file(${PROJECT_SOURCE_DIR}/docs/changelog.in ${doc_dir}/changelog @ONLY)
add_custom_command(
  OUTPUT ${doc_dir}/changelog.gz
  COMMAND gzip -9 -n -c ${doc_dir}/changelog > ${doc_dir}/changelog.gz
  DEPENDS ${doc_dir}/changelog
  COMMENT "Compressing the changelog")
add_custom_target(duskara-changelog ALL DEPENDS ${doc_dir}/changelog.gz)
install(FILES README.md docs/colour.md docs/duskara.md docs/farm.md docs/frei0r.md
              docs/host-interface.md docs/looks.md docs/copyright ${doc_dir}/changelog.gz
        DESTINATION ${DUSKARA_INSTALL_DOCDIR})
