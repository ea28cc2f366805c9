# Fails when a source folder includes a header of a folder it may not use.
# The folders form layers, each using only those below it:
#   common -> nothing; archiver -> common; search -> archiver, common;
#   selection -> search, archiver, common (the content rules read archive
#   entries); fileops -> search, archiver, common;
#   session -> selection, fileops, search, archiver, common;
#   imaging -> selection, search, archiver, common (pictures through QtGui);
#   results -> session, imaging, selection, fileops, search, archiver, common;
#   app -> all.
# archiver/lib is the archiver library: it uses nothing of the program but the
# Qt-free helpers of common/ built into gravlin_base; the program reaches it
# through its public header as a part of archiver.
# archiver/fuzz, the fuzz targets of the archiver and of the program's reading
# of its listing, uses archiver (its library included) and common only.
#
#   cmake -DSOURCE_DIR=<top of the sources> -P folder_graph.cmake

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(folders common archiver archiver/lib archiver/fuzz search selection imaging fileops session results app)
set(allowed_common)
set(allowed_archiver common)
set(allowed_archiver/lib)
set(allowed_archiver/fuzz archiver common)
# The Qt-free helpers the archiver library links (gravlin_base).
set(base_headers common/atomic_file.h common/dos_codec.h common/hex_text.h common/status.h common/unique_fd.h)
set(allowed_search archiver common)
set(allowed_selection search archiver common)
set(allowed_fileops search archiver common)
set(allowed_session selection fileops search archiver common)
set(allowed_imaging selection search archiver common)
set(allowed_results session imaging selection fileops search archiver common)
set(allowed_app common archiver search selection imaging fileops session results)

set(faults "")
foreach(folder ${folders})
    file(GLOB sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    foreach(source ${sources})
        file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
            # Headers beside the file, of Qt's generated forms (ui_*.h) and
            # of the generated moc files name no folder.
            if(NOT header MATCHES "/")
                continue()
            endif()
            string(REGEX REPLACE "/.*$" "" target "${header}")
            if(folder STREQUAL "archiver/lib")
                if(header MATCHES "^archiver/lib/")
                    continue()
                endif()
                list(FIND base_headers ${header} base)
                if(NOT base EQUAL -1)
                    continue()
                endif()
            elseif(target STREQUAL folder)
                continue()
            endif()
            list(FIND allowed_${folder} ${target} at)
            if(at EQUAL -1)
                file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
                string(APPEND faults "  ${name} includes ${header}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(faults)
    message(FATAL_ERROR "Includes across the folder graph:\n${faults}")
endif()
message(STATUS "Every folder includes only the folders below it")
