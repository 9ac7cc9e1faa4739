# veldana_layer([USES folder...]): declares the folder of the calling CMakeLists.txt a layer
# and the folders its code may include and link. This is the one declaration of the layer
# graph: scripts/check-layers checks every include against it and prints the README's table
# from it. A use must be declared before (the root adds the folders lowest first), so the
# graph has no cycle.
function(veldana_layer)
    cmake_parse_arguments(L "" "" "USES" ${ARGN})
    get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    get_property(declared GLOBAL PROPERTY VELDANA_LAYERS)
    foreach(use IN LISTS L_USES)
        if(NOT use IN_LIST declared)
            message(FATAL_ERROR "layer ${name} uses ${use}, which is not declared before it")
        endif()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY VELDANA_LAYERS ${name})
endfunction()
