cmake_minimum_required(VERSION 3.25)
# Installs the build into a scratch prefix and checks that the list of
# installed files names every file the install made, the command in bin/
# included: removing what the list names removes the whole install.
# Run with -DBINARY_DIR=<build folder> -DPREFIX=<scratch folder>.
# The install's own component keeps its list apart from the user's
# install_manifest.txt.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --component Unspecified --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the install into ${PREFIX} failed")
endif()
file(STRINGS "${BINARY_DIR}/install_manifest_Unspecified.txt" listed)
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${PREFIX}/*")
if(NOT EXISTS "${PREFIX}/bin/gravlin" AND NOT IS_SYMLINK "${PREFIX}/bin/gravlin")
    message(FATAL_ERROR "no command ${PREFIX}/bin/gravlin was installed")
endif()
set(missing "")
foreach(path ${installed})
    if(NOT path IN_LIST listed)
        list(APPEND missing "${path}")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
if(missing)
    list(JOIN missing "\n  " missing)
    message(FATAL_ERROR "installed but not in the list of installed files:\n  ${missing}")
endif()
