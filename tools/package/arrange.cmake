# Runs in CPack's staging tree after the install and before the package is made: the package's
# own layout on top of what `cmake --install` gives.
#  - The kicks once, under /usr/share/dov (data the same on every architecture), linked from the
#    three places the library looks: beside the app and the VST3 bundle, inside the LV2 bundle.
#  - One font licence, with the copyright file, changelog and manual pages where Debian wants them.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(kicks "${root}/share/dov/DOV Presets")
foreach(needed IN ITEMS "lib/dov/DOV Presets" "lib/vst3/DOV.vst3" "lib/lv2/DOV.lv2")
    if(NOT IS_DIRECTORY "${root}/${needed}")
        message(FATAL_ERROR "The package needs ${needed} under the prefix: build it from a tree configured "
                            "with the default install folders (DOV_VST3_INSTALL_DIR, DOV_LV2_INSTALL_DIR)")
    endif()
endforeach()

file(MAKE_DIRECTORY "${root}/share/dov")
file(RENAME "${root}/lib/dov/DOV Presets" "${kicks}")
foreach(place IN ITEMS "lib/dov" "lib/vst3" "lib/lv2/DOV.lv2")
    file(REMOVE_RECURSE "${root}/${place}/DOV Presets")
    file(RELATIVE_PATH target "${root}/${place}" "${kicks}")
    file(CREATE_LINK "${target}" "${root}/${place}/DOV Presets" SYMBOLIC)
endforeach()

# Stripped as Debian's own packages are (the debugging symbols are not shipped).
foreach(binary IN ITEMS "lib/dov/DOV" "lib/vst3/DOV.vst3/Contents/x86_64-linux/DOV.so" "lib/lv2/DOV.lv2/libDOV.so" "bin/dov-kicks")
    execute_process(COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded "${root}/${binary}"
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(doc "${root}/share/doc/dov")
file(MAKE_DIRECTORY "${doc}")
file(RENAME "${root}/lib/dov/Montserrat-OFL.txt" "${doc}/Montserrat-OFL.txt")
file(REMOVE "${root}/lib/vst3/DOV.vst3/Contents/Resources/Montserrat-OFL.txt"
            "${root}/lib/lv2/DOV.lv2/Montserrat-OFL.txt")
file(GLOB left "${root}/lib/vst3/DOV.vst3/Contents/Resources/*")
if(NOT left)
    file(REMOVE_RECURSE "${root}/lib/vst3/DOV.vst3/Contents/Resources")
endif()
configure_file("${CPACK_DOV_PACKAGE_FILES}/copyright" "${doc}/copyright" COPYONLY)

# gzip -n: no name or time in the header, so the same input packs to the same bytes.
file(MAKE_DIRECTORY "${root}/share/man/man1")
execute_process(COMMAND gzip -9nc "${CPACK_DOV_PACKAGE_FILES}/changelog" OUTPUT_FILE "${doc}/changelog.Debian.gz"
                COMMAND_ERROR_IS_FATAL ANY)
set(page "${CPACK_TOPLEVEL_DIRECTORY}/dov.1")
execute_process(COMMAND pandoc --standalone --to man "${CPACK_DOV_PACKAGE_FILES}/dov.1.md" --output "${page}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -9nc "${page}" OUTPUT_FILE "${root}/share/man/man1/dov.1.gz" COMMAND_ERROR_IS_FATAL ANY)
# dov-kicks' page comes with the install, uncompressed; Debian wants it compressed.
set(page "${root}/share/man/man1/dov-kicks.1")
execute_process(COMMAND gzip -9nc "${page}" OUTPUT_FILE "${page}.gz" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${page}")
