# Fails when a file of the platform-free floors includes anything but the standard library and
# those floors: core/ (standard C++ only), storage/ (core/ and zlib), and the state holders and
# rules of pages/ (core/, storage/ and the configuration). Run as cmake -DSRC=<src dir> -P ...
if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<source dir> -P layering_check.cmake")
endif()

file(GLOB_RECURSE core_files ${SRC}/core/*.h ${SRC}/core/*.cpp)
file(GLOB_RECURSE storage_files ${SRC}/storage/*.h ${SRC}/storage/*.cpp)
file(GLOB_RECURSE logic_files ${SRC}/pages/*_state.h ${SRC}/pages/*_state.cpp
     ${SRC}/pages/*_rules.h ${SRC}/pages/*_rules.cpp ${SRC}/render_path_rules.h
     ${SRC}/render_path_rules.cpp ${SRC}/app.h ${SRC}/app.cpp ${SRC}/app_config.h)

set(failures "")
# check(<files> <allowed quoted-include regex> <allowed angle-include regex>)
function(check files quoted angle)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(inc "${CMAKE_MATCH_1}")
        if(NOT inc MATCHES "${quoted}")
          list(APPEND failures "${f}: \"${inc}\"")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(inc "${CMAKE_MATCH_1}")
        # The standard library's headers have no extension and no folder.
        if(NOT inc MATCHES "^[a-z_]+$" AND NOT inc MATCHES "${angle}")
          list(APPEND failures "${f}: <${inc}>")
        endif()
      else()
        list(APPEND failures "${f}: ${line}")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check("${core_files}" "^core/[a-z_]+\\.h$" "^$")
check("${storage_files}" "^(core|storage)/[a-z_]+\\.h$" "^zlib\\.h$")
check("${logic_files}" "^((core|storage)/[a-z_]+\\.h|pages/([a-z_]+/)?[a-z_]+_(state|rules)\\.h|render_path_rules\\.h|app\\.h|app_config\\.h|config\\.h)$" "^$")

list(LENGTH core_files n_core)
list(LENGTH storage_files n_storage)
list(LENGTH logic_files n_logic)
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Platform headers in the platform-free floors:\n  ${text}")
endif()
message(STATUS "Layering holds: ${n_core} core, ${n_storage} storage, ${n_logic} state/rules files")
