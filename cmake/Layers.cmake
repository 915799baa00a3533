# vx_add_layer(<target> <folder> [LINKS <targets below it and libraries>...])
# One folder of the program as a static library of its own: its sources are
# the folder's files, its include path is the folder alone, and it links
# only what lies below it, so a header of a folder above is never found.
function(vx_add_layer target folder)
    cmake_parse_arguments(L "" "" "LINKS" ${ARGN})
    file(GLOB _files CONFIGURE_DEPENDS
        ${folder}/*.cpp ${folder}/*.h ${folder}/*.ui ${folder}/*.qrc)
    add_library(${target} STATIC ${_files})
    target_include_directories(${target} PUBLIC ${folder})
    target_link_libraries(${target} PUBLIC ${L_LINKS})
    # Forms of the folder itself only.
    set_target_properties(${target} PROPERTIES AUTOUIC_SEARCH_PATHS ${folder})
endfunction()

# vx_check_layers(<target> <source root> LAYERS <folders, top first>)
# A build step of <target> that fails when a file includes a header of a
# folder above its own by any path, relative ones too, which include paths
# alone do not catch.
function(vx_check_layers target root)
    cmake_parse_arguments(C "" "" "LAYERS" ${ARGN})
    string(REPLACE ";" "," _list "${C_LAYERS}")
    add_custom_target(${target}_layering
        COMMAND ${CMAKE_COMMAND} -DVX_SRC=${root} -DVX_LAYERS=${_list}
                -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckLayering.cmake
        COMMENT "Checking that no folder includes a header of a folder above it")
    add_dependencies(${target} ${target}_layering)
endfunction()
