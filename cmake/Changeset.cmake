# cmake -DVX_SOURCE=<folder> -DVX_OUTPUT=<header> -P Changeset.cmake
#
# Writes the commit the sources in VX_SOURCE are built from into VX_OUTPUT
# as VX_CHANGESET (40 hexadecimal digits). Run at every build, so that a
# commit made since the configure step is recorded; the header is rewritten
# only when the commit changed, so an unchanged one rebuilds nothing.
# Without history of their own (an unpacked archive, or a folder inside
# somebody else's repository) the sources get 40 zeros.
set(id "0000000000000000000000000000000000000000")
find_program(VX_GIT git)
if(VX_GIT)
    execute_process(COMMAND ${VX_GIT} -C "${VX_SOURCE}" rev-parse --show-toplevel HEAD
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0)
        string(REPLACE "\n" ";" out "${out}")
        list(LENGTH out parts)
        if(parts EQUAL 2)
            list(GET out 0 top)
            list(GET out 1 head)
            get_filename_component(top "${top}" REALPATH)
            get_filename_component(source "${VX_SOURCE}" REALPATH)
            string(LENGTH "${head}" length)
            if(top STREQUAL source AND length EQUAL 40 AND head MATCHES "^[0-9a-f]+$")
                set(id "${head}")
            endif()
        endif()
    endif()
endif()

set(content "#define VX_CHANGESET \"${id}\"\n")
set(old "")
if(EXISTS "${VX_OUTPUT}")
    file(READ "${VX_OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
    file(WRITE "${VX_OUTPUT}" "${content}")
endif()
