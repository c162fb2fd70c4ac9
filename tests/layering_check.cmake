# Fails when a file under src/ includes something from a floor above its own, or lies in no
# known folder. Each folder is one floor (see src/CMakeLists.txt). Run as
#   cmake -DSRC=<src dir> -P layering_check.cmake
cmake_policy(VERSION 3.25)
if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<source dir> -P layering_check.cmake")
endif()

# floor ! folder (relative to src/, matched as a prefix; the longest match wins) !
# quoted includes allowed (regex) ! angle includes allowed besides the standard library (regex) !
# angle includes refused even so (regex)
set(std_only "^$")
set(anything ".*")
set(no_engine "^(webkit|webkit2|JavaScriptCore|jsc)/")
# The WebView2 SDK's headers, included only in platform/webview2.
set(no_sdk "^(WebView2|WebView2EnvironmentOptions|WebView2Interop)\\.h$")
set(floors
  "core!core/!^core/!${std_only}!^$"
  "storage!storage/!^(core|storage)/!^zlib\\.h$!^$"
  "pages!pages/!^(core|storage|pages)/!${std_only}!^$"
  "shell!shell/!^(core|storage|pages|shell)/!${std_only}!^$"
  "platform/linux!platform/linux/!^(core|platform/linux)/!${anything}!${no_engine}"
  "platform/gtk!platform/gtk/!^(core|platform/linux|platform/gtk)/!${anything}!^$"
  "platform/windows!platform/windows/!^(core|platform/windows)/!${anything}!${no_engine}"
  "platform/webview2!platform/webview2/!^(core|platform/windows|platform/webview2)/!${anything}!${no_engine}"
  "views/gtk!views/gtk/!^(core|storage|pages|shell|platform/linux|platform/gtk|views/gtk)/!${anything}!${no_engine}"
  "views/win32!views/win32/!^(core|storage|pages|shell|platform/windows|platform/webview2|views/win32)/!${anything}!${no_engine}|${no_sdk}"
  "app!app/!^(core|storage|pages|shell|platform/linux|platform/gtk|views/gtk|app)/|^config\\.h$!${anything}!${no_engine}"
  "app/windows!app/windows/!^(core|storage|pages|shell|platform/windows|platform/webview2|views/win32|app/windows)/|^config\\.h$!${anything}!${no_engine}|${no_sdk}"
)
# The one file of the program that may name the engine: the web module's entry point.
set(engine_entry "app/web_module.cpp")
# What may lie at the root of src/.
set(root_files "CMakeLists.txt" "main.cpp")

file(GLOB_RECURSE all_files RELATIVE ${SRC} ${SRC}/*)
set(failures "")

# Headers that bring the engine in (they include it themselves): above platform/gtk only the web
# module's entry point may include them; views reach the engine through ports.
set(engine_headers "")
foreach(f ${all_files})
  if(f MATCHES "\\.h$")
    file(STRINGS ${SRC}/${f} engine_lines REGEX "^[ \t]*#[ \t]*include[ \t]*<(webkit|webkit2|JavaScriptCore|jsc)/")
    if(engine_lines)
      list(APPEND engine_headers "${f}")
    endif()
  endif()
endforeach()

set(checked 0)
foreach(f ${all_files})
  if(f MATCHES "(^|/)CMakeLists\\.txt$" AND NOT f STREQUAL "CMakeLists.txt")
    continue()
  endif()
  if(NOT f MATCHES "/")
    if(NOT f IN_LIST root_files)
      list(APPEND failures "${f}: only the entry point and the build file lie at the root")
    endif()
    if(NOT f STREQUAL "main.cpp")
      continue()
    endif()
    set(floor "main")
    set(quoted "^(core|storage|pages|shell|platform/linux|platform/gtk|views/gtk|app)/|^config\\.h$")
    set(angle "${anything}")
    set(refused "${no_engine}")
  else()
    set(floor "")
    set(best 0)
    foreach(row ${floors})
      string(REPLACE "!" ";" cols "${row}")
      list(GET cols 1 folder)
      string(LENGTH "${folder}" len)
      string(FIND "${f}" "${folder}" at)
      if(at EQUAL 0 AND len GREATER best)
        set(best ${len})
        list(GET cols 0 floor)
        list(GET cols 2 quoted)
        list(GET cols 3 angle)
        list(GET cols 4 refused)
      endif()
    endforeach()
    if(floor STREQUAL "")
      list(APPEND failures "${f}: in no known folder (see src/CMakeLists.txt)")
      continue()
    endif()
    if(f STREQUAL engine_entry)
      set(refused "^$")
    endif()
  endif()
  if(NOT f MATCHES "\\.(h|cpp|in)$")
    list(APPEND failures "${f}: not a source file")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${SRC}/${f} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(inc "${CMAKE_MATCH_1}")
      if(NOT inc MATCHES "${quoted}")
        list(APPEND failures "${f} (${floor}): \"${inc}\"")
      elseif(NOT refused STREQUAL "^$" AND inc IN_LIST engine_headers)
        list(APPEND failures "${f} (${floor}): \"${inc}\" brings the engine in (use the ports of platform/gtk/web_engine_port.h)")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(inc "${CMAKE_MATCH_1}")
      # The standard library's headers have no extension and no folder.
      if(NOT inc MATCHES "^[a-z_]+$" AND NOT inc MATCHES "${angle}")
        list(APPEND failures "${f} (${floor}): <${inc}>")
      elseif(NOT refused STREQUAL "^$" AND inc MATCHES "${refused}")
        list(APPEND failures "${f} (${floor}): <${inc}> (only platform/gtk and the web module's entry point use the engine)")
      endif()
    else()
      list(APPEND failures "${f}: ${line}")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Includes that run up a floor, or files out of place:\n  ${text}")
endif()
message(STATUS "Layering holds: ${checked} files, each including only its own floor and those below")
