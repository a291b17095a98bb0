# The editor's fonts: Montserrat Regular, SemiBold and Bold (SIL Open Font License 1.1), taken
# from a pinned npm package when configuring, checked against a pinned hash, and kept in the build
# tree. They are fetched once per build tree: a configure that finds them does nothing.
# Sets DOV_ASSETS_DIR, DOV_FONT_FILES and DOV_FONT_LICENSE.

set(DOV_ASSETS_DIR "${CMAKE_BINARY_DIR}/assets")
set(DOV_FONT_FILES
    "${DOV_ASSETS_DIR}/MontserratRegular.ttf"
    "${DOV_ASSETS_DIR}/MontserratSemiBold.ttf"
    "${DOV_ASSETS_DIR}/MontserratBold.ttf")
set(DOV_FONT_LICENSE "${DOV_ASSETS_DIR}/OFL.txt")

function(dov_fetch_fonts)
    set(package "@expo-google-fonts/montserrat")
    set(version "0.4.2")
    set(sha256 "27dfd624c74ba3240597a643d580ea8fe043eda17aceeee50364e08d542cd78e")
    # Package path -> name in the build tree.
    set(members
        "package/400Regular/Montserrat_400Regular.ttf" MontserratRegular.ttf
        "package/600SemiBold/Montserrat_600SemiBold.ttf" MontserratSemiBold.ttf
        "package/700Bold/Montserrat_700Bold.ttf" MontserratBold.ttf
        "package/LICENSE_FONT" OFL.txt)

    # Written after the files, naming the pinned hash: a complete set of these fonts.
    set(stamp "${DOV_ASSETS_DIR}/montserrat.sha256")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" fetched)
        set(complete TRUE)
        foreach(file IN LISTS DOV_FONT_FILES DOV_FONT_LICENSE)
            if(NOT EXISTS "${file}")
                set(complete FALSE)
            endif()
        endforeach()
        if(complete AND fetched STREQUAL sha256)
            return()
        endif()
    endif()

    set(scratch "${CMAKE_BINARY_DIR}/font-download")
    set(tarball "${scratch}/expo-google-fonts-montserrat-${version}.tgz")
    set(by_hand "Or fetch it by hand where the npm registry is reachable (`npm pack ${package}@${version}`, \
sha256 ${sha256}) and put the .tgz at\n  ${tarball}\nthen configure again.")

    # A tarball already in place (a previous attempt, or one put there by hand) is used as it is.
    if(NOT EXISTS "${tarball}")
        find_program(DOV_NPM npm)
        if(NOT DOV_NPM)
            message(FATAL_ERROR "The editor's fonts come from the npm package ${package}@${version}, and npm "
                "was not found. Install Debian's package `npm` (tools/bootstrap.sh does), then configure "
                "again.\n${by_hand}")
        endif()
        file(MAKE_DIRECTORY "${scratch}")
        message(STATUS "Fetching the fonts: npm pack ${package}@${version}")
        # --prefer-offline: a further build tree takes the package from npm's cache (the hash is
        # checked all the same).
        execute_process(COMMAND "${DOV_NPM}" pack --prefer-offline "${package}@${version}"
            WORKING_DIRECTORY "${scratch}"
            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0 OR NOT EXISTS "${tarball}")
            message(FATAL_ERROR "`npm pack ${package}@${version}` failed (${result}):\n${output}\n"
                "Check that the npm registry is reachable.\n${by_hand}")
        endif()
    endif()

    file(SHA256 "${tarball}" actual)
    if(NOT actual STREQUAL sha256)
        # Removed, so the next configure fetches it again instead of failing on the same file.
        file(REMOVE "${tarball}")
        message(FATAL_ERROR "${tarball} has sha256 ${actual}, not the pinned ${sha256}; it was removed.\n"
            "Configure again to fetch it again; if it differs again, the package on the registry has "
            "changed, and must be checked before the pinned hash is.\n${by_hand}")
    endif()

    set(extracted "${scratch}/extracted")
    file(REMOVE_RECURSE "${extracted}")
    set(paths ${members})
    list(FILTER paths INCLUDE REGEX "^package/")
    file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${extracted}" PATTERNS ${paths})
    file(MAKE_DIRECTORY "${DOV_ASSETS_DIR}")
    file(REMOVE "${stamp}")
    while(members)
        list(POP_FRONT members path name)
        if(NOT EXISTS "${extracted}/${path}")
            message(FATAL_ERROR "${tarball} has no ${path}.\n${by_hand}")
        endif()
        file(COPY_FILE "${extracted}/${path}" "${DOV_ASSETS_DIR}/${name}")
    endwhile()
    file(WRITE "${stamp}" "${sha256}")
    file(REMOVE_RECURSE "${scratch}")
    message(STATUS "Fonts placed in ${DOV_ASSETS_DIR}")
endfunction()

dov_fetch_fonts()
