# The binding that loads the socket library (wsock/, WSOCK32.DLL) at run time.
add_library(veldana_sockets STATIC socket_library.cpp)
target_link_libraries(veldana_sockets PUBLIC veldana_ui veldana_platform ${CMAKE_DL_LIBS})
add_dependencies(veldana_sockets wsock32_installed)
